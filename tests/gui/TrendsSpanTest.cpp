// The Trends window's spans over a history store filled with eight days of the
// simulated console's own archive: a week runs from midnight to midnight with a tick
// a day and is read as half-hourly aggregates
// (never the raw records), its points carry the store's means, switching back
// shows the trend history's day again, and the axes name the units in use.
// With BREVIO_TRENDS_WEEK_PNG set, the week is saved there as a picture.
#include "VirtualTime.h"
#include "frmTrends.h"
#include "uDataFolder.h"
#include "uHistoryStore.h"
#include "uSettings.h"
#include "uTimeUtils.h"
#include "uVpSimConsole.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <QApplication>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace {

class TrendsSpanTest : public VirtualTimeTest {
protected:
    TrendsSpanTest() {
        folder =
            std::filesystem::temp_directory_path() / ("brevio_trends_span_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        TSettings::ResetForTests();
        TDataFolder::SetDataFolder(folder.string());
        store = THistoryStore::OpenWriter((folder / "history.sqlite").string());
        TVpSimOptions options;
        options.ArchivePrefillDays = 8;
        TVpSimConsole console(options);
        const TVpSimArchive& archive = console.Archive();
        const int oldest = archive.Count() < TVpSimArchive::kRecords ? 0 : archive.Next();
        TArchiveDayClock dayClock;
        std::vector<THistoryRecord> records;
        for (int k = 0; k < archive.Count(); ++k) {
            TWlkWeatherRecord rec;
            TDateTime day = 0;
            if (!VpU::ConsoleArchiveToWlk(archive.Record(oldest + k), 0, 5, rec, day))
                continue;
            TArchiveSample s;
            s.Utc = dayClock.RecordUtc(day, rec.PackedTime());
            VpU::DecodeArchiveRecord(rec, s.Sensors, s.Extras);
            records.push_back({UnixSecondsOf(s.Utc), 5, HistoryValuesOf(s)});
        }
        EXPECT_EQ(store->Insert(records), THistoryStatus::Ok);
    }
    ~TrendsSpanTest() override {
        store.reset();
        TSettings::ResetForTests();
        TDataFolder::ResetForTests();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    std::unique_ptr<THistoryStore> store;
    TTrendHistory history;
};

TEST_F(TrendsSpanTest, AWeekIsReadAsAggregatesAndTheDayComesBack) {
    ASSERT_GT(store->RecordCount(), 7 * 288);
    TFormTrends form(history, nullptr, store.get());
    form.resize(1100, 900);
    form.show();
    QApplication::processEvents();
    form.SetSpan(TFormTrends::TSpan::Week);

    // The week runs from the midnight six days back to the coming one, a tick a day,
    // so the day labels go one by one.
    const int64_t end = UnixSecondsOf(clock.NowUtc());
    const int64_t from = UnixSecondsOf(clock.LocalToUtc(std::floor(clock.UtcToLocal(clock.NowUtc())) - 6));
    const auto* time = qobject_cast<QDateTimeAxis*>(form.Chart(0)->axes(Qt::Horizontal).first());
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->min().toSecsSinceEpoch(), from);
    EXPECT_EQ(time->max().toSecsSinceEpoch(), from + 7 * 86400);
    EXPECT_EQ(time->tickCount(), 8);
    const auto expected =
        store->Aggregate(from, end + 1, 1800, {THistoryField::TempOut, THistoryField::WindSpeedHigh});
    QLineSeries* temp = form.Series(0, 0);
    ASSERT_EQ(static_cast<size_t>(temp->count()), expected.size());
    EXPECT_GT(temp->count(), 6 * 48);
    EXPECT_LE(temp->count(), 7 * 48);
    for (size_t i = 0; i < expected.size(); i += 37) {
        EXPECT_DOUBLE_EQ(temp->at(static_cast<int>(i)).x(), (expected[i].Start + 900) * 1000.0);
        EXPECT_NEAR(temp->at(static_cast<int>(i)).y(), expected[i].Stats[0].Mean, 1e-4);
        EXPECT_NEAR(form.Series(2, 1)->at(static_cast<int>(i)).y(), expected[i].Stats[1].Max, 1e-4);
    }
    // The axis names the unit, and follows the setting.
    const auto* axis = qobject_cast<QValueAxis*>(form.Chart(0)->axes(Qt::Vertical).first());
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->titleText(), "Temperature (°F)");
    if (const char* png = std::getenv("BREVIO_TRENDS_WEEK_PNG")) {
        QApplication::processEvents();
        EXPECT_TRUE(form.grab().save(png)) << png;
    }
    TSettings::Instance().UnitsTemp = utCelsius;
    form.SetSpan(TFormTrends::TSpan::Year);
    EXPECT_EQ(axis->titleText(), "Temperature (°C)");
    EXPECT_LE(form.Series(0, 0)->count(), 10) << "a year is read a day a point";

    // Without a store there are no long spans.
    TFormTrends dayOnly(history);
    dayOnly.SetSpan(TFormTrends::TSpan::Week);
    EXPECT_EQ(dayOnly.Span(), TFormTrends::TSpan::Day);

    form.SetSpan(TFormTrends::TSpan::Day);
    EXPECT_EQ(form.Series(0, 0)->count(), 0) << "the trend history holds nothing yet";
}

} // namespace
