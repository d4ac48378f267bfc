// The Trends window over a day of the simulated console's own archive: every
// reading of the history becomes a point, a new minute appends one point and
// drops what left the day, and the user's units apply. With BREVIO_TRENDS_PNG
// set, the window is also saved there as a picture.
#include "VirtualTime.h"
#include "frmTrends.h"
#include "uArchiveSeed.h"
#include "uDataFolder.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uTimeUtils.h"
#include "uVpSimConsole.h"

#include <QApplication>
#include <QChart>
#include <QLineSeries>
#include <QPixmap>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace {

class TrendsWindowTest : public VirtualTimeTest {
protected:
    TrendsWindowTest() {
        folder = std::filesystem::temp_directory_path() / ("brevio_trends_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        TSettings::ResetForTests();
        TDataFolder::SetDataFolder(folder.string());
        // A day of five-minute records from the running console, as the station reads them.
        TVpSimConsole console;
        const TVpSimArchive& archive = console.Archive();
        std::string records;
        const int oldest = archive.Count() < TVpSimArchive::kRecords ? 0 : archive.Next();
        for (int k = 0; k < archive.Count(); ++k)
            records += archive.Record(oldest + k);
        TArchiveSeeder seeder(nullptr, nullptr, TDateTimeUtils::Instance().NowLocal());
        seeder.AddConsoleRecords(records, 0);
        history.Seed(seeder.History());
    }
    ~TrendsWindowTest() override {
        TSettings::ResetForTests();
        TDataFolder::ResetForTests();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    size_t Present(float TTrendSample::*field) const {
        size_t n = 0;
        for (const TTrendSample& s : history.Samples())
            n += std::isfinite(s.*field) ? 1 : 0;
        return n;
    }

    std::filesystem::path folder;
    TTrendHistory history;
};

TEST_F(TrendsWindowTest, ShowsEveryReadingOfTheDayAndAppendsEachNewMinute) {
    ASSERT_GE(history.Samples().size(), 287u);
    TFormTrends form(history);
    form.resize(1100, 900);
    form.show();
    QApplication::processEvents();

    const std::array<float TTrendSample::*, 9> fields = {
        &TTrendSample::TempOut,   &TTrendSample::DewPoint, &TTrendSample::Barometer,
        &TTrendSample::WindSpeed, &TTrendSample::WindGust, &TTrendSample::RainRate,
        &TTrendSample::RainTotal, &TTrendSample::Solar,    &TTrendSample::Uv};
    const std::array<std::pair<int, int>, 9> where = {
        {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}, {4, 1}}};
    for (size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(static_cast<size_t>(form.Series(where[i].first, where[i].second)->count()),
                  Present(fields[i]))
            << i;
    const TTrendSample& newest = history.Samples().back();
    EXPECT_FLOAT_EQ(static_cast<float>(form.Series(0, 0)->points().back().y()), newest.TempOut);

    if (const char* png = std::getenv("BREVIO_TRENDS_PNG")) {
        EXPECT_TRUE(form.grab().save(png)) << png;
    }

    // A new minute: one more point at the end, the points older than a day off the front.
    const QLineSeries* temp = form.Series(0, 0);
    const int before = temp->count();
    const qreal firstBefore = temp->at(0).x();
    TLoop packet;
    packet.Sensors.TempOut = 99.5f;
    packet.Sensors.HumOut = 50;
    packet.Sensors.Barometer = 30.1f;
    const TDateTime t = newest.Utc + 6 / 1440.0;
    history.AddLoop(packet, t);
    history.AddLoop(packet, t + 61 / 86400.0);
    EXPECT_FLOAT_EQ(static_cast<float>(temp->points().back().y()), 99.5f);
    EXPECT_LE(temp->count(), before + 1);
    EXPECT_GT(temp->at(0).x(), firstBefore);
    EXPECT_GE(temp->at(0).x(), temp->points().back().x() - 86400000.0);
}

TEST_F(TrendsWindowTest, ShowsTheUsersUnits) {
    TSettings::Instance().UnitsTemp = utCelsius;
    TSettings::Instance().UnitsBarometer = ubHectoPascal;
    TFormTrends form(history);
    const TTrendSample& newest = history.Samples().back();
    EXPECT_NEAR(form.Series(0, 0)->points().back().y(), (newest.TempOut - 32.0) / 1.8, 0.01);
    EXPECT_NEAR(form.Series(1, 0)->points().back().y(), newest.Barometer * 33.8639, 0.1);
    const auto* axis = qobject_cast<QValueAxis*>(form.Chart(1)->axes(Qt::Vertical).first());
    ASSERT_NE(axis, nullptr);
    EXPECT_GT(axis->min(), 900.0);
    EXPECT_LT(axis->max(), 1100.0);

    // Back to °F between two minutes: the next minute redraws every point in it.
    const double oldest = form.Series(0, 0)->at(0).y();
    TSettings::Instance().UnitsTemp = utFahrenheit;
    TLoop packet;
    packet.Sensors.TempOut = 50.0f;
    history.AddLoop(packet, newest.Utc + 2 / 1440.0);
    history.AddLoop(packet, newest.Utc + 3 / 1440.0);
    EXPECT_FLOAT_EQ(static_cast<float>(form.Series(0, 0)->points().back().y()), 50.0f);
    EXPECT_NEAR(form.Series(0, 0)->at(0).y(), oldest * 1.8 + 32.0, 0.05);
}

} // namespace
