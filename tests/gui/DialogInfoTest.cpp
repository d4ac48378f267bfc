// The station and reception views filled from a station's records.
#include "DialogTestSupport.h"

#include "dlgReceptionInfo.h"
#include "dlgStationInfo.h"
#include "uStation.h"

#include <QLabel>
#include <gtest/gtest.h>

TEST_F(DialogTest, StationInfoShowsQuestionMarksForUnknownCodesAndLogsTheRainBucket) {
    TStation station("127.0.0.1", 9, 0); // never connected
    station.Version.Model = 1;
    station.Version.Revision = "A";
    station.SetupBits.ClockMode = 1;
    // No date order has the code 7, so the label must fall back to "?". The same goes for rain
    // collector code 3 below, which must also be logged as an error with its number.
    station.SetupBits.DateOrder = 7;
    station.SetupBits.CupSize = 0;
    station.SetupBits.RainCollector = 3;
    station.Elevation = 0;
    TdlgStationInfo d(nullptr);
    EXPECT_EQ(d.windowTitle(), "Station Information");
    d.ShowStation(station, *settings);
    EXPECT_EQ(d.lblStation->text(), "Vantage Pro 1");
    EXPECT_EQ(d.lblFirmware->text(), "Rev A");
    EXPECT_EQ(d.lblTimeFormat->text(), "24 hour clock");
    EXPECT_EQ(d.lblDateFormat->text(), "?");
    EXPECT_EQ(d.lblCupSize->text(), "Small");
    EXPECT_EQ(d.lblRainSize->text(), "?");
    EXPECT_EQ(d.lblBarCal->text(), "?") << "no barometer data yet";
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "unknown rain bucket size, code= 3"), 1) << log.Dump();
}

TEST_F(DialogTest, ReceptionInfoLeavesTheRecentColumnEmptyWithoutAnEarlierReading) {
    TdlgReceptionInfo d(nullptr);
    EXPECT_EQ(d.windowTitle(), "Console Reception Info");
    // The first argument is the earlier reading, the second the current one. An all-default
    // earlier reading means there is none, so only the day column is filled. The day's share is
    // received / (received + missed): 199 / 200 = 99.5%.
    d.ShowReception(TRxCheck{}, TRxCheck{199, 1, 2, 150, 4});
    EXPECT_EQ(d.lblReceptionDay->text(), "99.5%");
    EXPECT_EQ(d.lblReceivedDay->text(), "199");
    EXPECT_EQ(d.lblMissedDay->text(), "1");
    EXPECT_EQ(d.lblResyncsDay->text(), "2");
    EXPECT_EQ(d.lblGoodRunDay->text(), "150");
    EXPECT_EQ(d.lblCRCDay->text(), "4");
    EXPECT_EQ(d.lblReceptionRecent->text(), "");
    // With an earlier reading the recent column shows differences: 199 - 100 = 99 received and 1 -
    // 0 = 1 missed give 99 / 100 = 99.0%, and 4 - 4 leaves 0 CRC errors. The good run is no
    // difference but the current value, 160.
    d.ShowReception(TRxCheck{100, 0, 2, 150, 4}, TRxCheck{199, 1, 2, 160, 4});
    EXPECT_EQ(d.lblReceptionRecent->text(), "99.0%");
    EXPECT_EQ(d.lblReceivedRecent->text(), "99");
    EXPECT_EQ(d.lblGoodRunRecent->text(), "160");
    EXPECT_EQ(d.lblCRCRecent->text(), "0");
}
