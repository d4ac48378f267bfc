// The window's "Today" panel: today's highs and lows with their times from the
// history store, in the user's units; without a store it says history is off.
#include "VirtualTime.h"
#include "frmToday.h"
#include "uHistoryKeeper.h"
#include "uSettings.h"

#include <QApplication>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

class TodayPanelTest : public VirtualTimeTest {};

TEST_F(TodayPanelTest, ShowsTodaysHighAndLowWithTheirTimes) {
    TSettings::ResetForTests();
    THistoryKeeper keeper(":memory:");
    // The virtual clock's today, 2026-06-15 (UTC): 58.2 °F at 04:10, 77.5 °F at 13:40.
    const int64_t day = 1781481600;
    std::vector<THistoryRecord> records;
    for (const auto& [at, temp] :
         {std::pair{4 * 3600 + 600, 58.2}, {9 * 3600, 66.0}, {13 * 3600 + 2400, 77.5}}) {
        THistoryRecord r;
        r.Time = day + at;
        r.Interval = 5;
        r.Values.fill(kHistoryNoData);
        r.Values[static_cast<size_t>(THistoryField::TempOut)] = temp;
        records.push_back(r);
    }
    ASSERT_EQ(keeper.Store()->Insert(records), THistoryStatus::Ok);

    TFormToday form([&] { return &keeper; });
    form.show();
    QTableWidget* table = form.findChild<QTableWidget*>("tblToday");
    ASSERT_TRUE(table);
    ASSERT_GT(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), "Outside temperature");
    EXPECT_EQ(table->item(0, 1)->text(), "77.5 °F");
    EXPECT_EQ(table->item(0, 2)->text(), "13:40");
    EXPECT_EQ(table->item(0, 3)->text(), "58.2 °F");
    EXPECT_EQ(table->item(0, 4)->text(), "04:10");
    // The user's units, at the next refresh.
    TSettings::Instance().UnitsTemp = utCelsius;
    form.Refresh();
    EXPECT_EQ(table->item(0, 1)->text(), "25.3 °C");
    TSettings::ResetForTests();

    TFormToday off([] { return static_cast<THistoryKeeper*>(nullptr); });
    off.Refresh();
    EXPECT_EQ(off.findChild<QTableWidget*>("tblToday")->item(0, 0)->text(),
              "History is off: no highs and lows to show");
}

} // namespace
