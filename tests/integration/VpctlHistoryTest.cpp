// vpctl history as a user runs it: the real WeatherLink month file imported into
// a store holds exactly what vpctl wlk prints for it, a second import adds
// nothing, and the store is read while another connection writes to it.
#include "IntegrationSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <string>

namespace {

const QString kVpctl = QString(BREVIO_BIN_DIR) + "/vpctl";
// The real month file the fixtures hold (the same as the shared data set).
const QString kMonthFile = QString(BREVIO_FIXTURES) + "/wlk/2016-04.wlk";

TRun RunVpctl(const QStringList& args) {
    return RunProgram(kVpctl, args, 60000);
}

std::vector<QJsonObject> JsonLines(const std::string& text) {
    std::vector<QJsonObject> out;
    for (const QByteArray& line : QByteArray::fromStdString(text).split('\n'))
        if (!line.trimmed().isEmpty())
            out.push_back(QJsonDocument::fromJson(line).object());
    return out;
}

// "TempOutHigh" -> "temp_out_high"
std::string Snake(const std::string& camel) {
    std::string s;
    for (char c : camel) {
        if (std::isupper(static_cast<unsigned char>(c)) && !s.empty())
            s += '_';
        s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

TEST(VpctlHistory, ImportedMonthFileHoldsWhatWlkPrints) {
    if (!QFile::exists(kMonthFile))
        GTEST_SKIP() << "no month file at " << kMonthFile.toStdString();
    QTemporaryDir dir;
    const QString db = dir.filePath("history.sqlite");
    const TRun import = RunVpctl({"history", "import-wlk", kMonthFile, "--db", db});
    ASSERT_EQ(import.Code, 0) << import.Err;

    const TRun wlk = RunVpctl({"wlk", kMonthFile, "--json"});
    ASSERT_EQ(wlk.Code, 0) << wlk.Err;
    const TRun stored = RunVpctl({"history", "--json", "--db", db});
    ASSERT_EQ(stored.Code, 0) << stored.Err;

    std::map<std::string, QJsonObject> byTime;
    for (const QJsonObject& o : JsonLines(stored.Out))
        byTime[o["local"].toString().toStdString()] = o;
    size_t weather = 0;
    for (const QJsonObject& w : JsonLines(wlk.Out)) {
        if (w["DataType"].toInt() != 1)
            continue;
        ++weather;
        // The record's local time; 24:00 is midnight of the next day.
        int packed = w["PackedTime"].toInt();
        QDate date = QDate::fromString(w["Date"].toString(), "yyyy-MM-dd");
        if (packed == 1440)
            date = date.addDays(1), packed = 0;
        const std::string key = date.toString("yyyy-MM-dd").toStdString() +
                                QString::asprintf(" %02d:%02d", packed / 60, packed % 60).toStdString();
        ASSERT_TRUE(byTime.count(key)) << "no stored record at " << key;
        const QJsonObject& h = byTime[key];
        for (auto it = w.begin(); it != w.end(); ++it) {
            const std::string name = it.key().toStdString();
            if (name == "Day" || name == "Record" || name == "DataType" || name == "Date" || name == "Time" ||
                name == "PackedTime" || name == "NewSensors")
                continue;
            std::vector<std::pair<std::string, QJsonValue>> values;
            if (it.value().isArray()) {
                const QJsonArray list = it.value().toArray();
                for (int i = 0; i < list.size(); ++i)
                    values.emplace_back(Snake(name) + std::to_string(i + 1), list[i]);
            } else {
                values.emplace_back(Snake(name), it.value());
            }
            for (const auto& [column, value] : values) {
                SCOPED_TRACE(key + " " + column);
                ASSERT_TRUE(h.contains(QString::fromStdString(column)));
                const QJsonValue got = h[QString::fromStdString(column)];
                EXPECT_EQ(got.isNull(), value.isNull());
                if (!value.isNull()) {
                    EXPECT_NEAR(got.toDouble(), value.toDouble(), 1e-4);
                }
            }
        }
    }
    EXPECT_GT(weather, 7000u);
    EXPECT_EQ(byTime.size(), weather) << "one stored record per weather record, no more";

    // A second import finds every record there already.
    const TRun again = RunVpctl({"history", "import-wlk", kMonthFile, "--db", db});
    ASSERT_EQ(again.Code, 0) << again.Err;
    EXPECT_NE(again.Err.find(", 0 new"), std::string::npos) << again.Err;

    // The month's climate summary: a line per day and the month's extremes.
    const TRun summary = RunVpctl({"history", "summary", "--month", "2016-04", "--db", db});
    ASSERT_EQ(summary.Code, 0) << summary.Err;
    EXPECT_NE(summary.Out.find("MONTHLY CLIMATOLOGICAL SUMMARY for APR. 2016"), std::string::npos)
        << summary.Out;
    EXPECT_NE(summary.Out.find("\n1      60.1   68.1  15:15   50.7  06:40"), std::string::npos)
        << summary.Out;
}

TEST(VpctlHistory, FilesThatAreNoStoreAreRefusedWithAReason) {
    QTemporaryDir dir;
    struct TCase {
        const char* Name;
        QByteArray Content; // empty: no file
    };
    for (const TCase& c : {TCase{"missing", {}}, TCase{"garbage", QByteArray(3000, 'x')}}) {
        SCOPED_TRACE(c.Name);
        const QString db = dir.filePath(QString(c.Name) + ".sqlite");
        if (!c.Content.isEmpty()) {
            QFile f(db);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.Content);
        }
        const TRun r = RunVpctl({"history", "--db", db});
        EXPECT_EQ(r.Code, 1) << r.Err;
        EXPECT_NE(r.Err.find("vpctl: "), std::string::npos);
        EXPECT_EQ(QFile::exists(db), !c.Content.isEmpty()) << "a reader creates no file";
    }
}

// A file whose name is no month a month file can hold is refused in the file's terms,
// never with the month reader's internal precondition text.
TEST(VpctlHistory, ABadlyNamedMonthFileIsRefusedByItsName) {
    QTemporaryDir dir;
    const QString db = dir.filePath("history.sqlite");
    for (const char* name : {"1950-05.wlk", "2016-13.wlk", "2016-00.wlk", "2150-01.wlk", "notes.wlk"}) {
        const QString file = dir.filePath(name);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        const TRun run = RunVpctl({"history", "import-wlk", file, "--db", db, "-v"});
        EXPECT_EQ(run.Code, 1) << name;
        EXPECT_NE(run.Err.find("not a month file name"), std::string::npos) << name << ": " << run.Err;
        EXPECT_EQ(run.Err.find("PreCondition"), std::string::npos) << name << ": " << run.Err;
    }
}

} // namespace
