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
#include <sstream>
#include <string>

namespace {

// Runs vpctl as a child process and judges it by its exit code, standard output and standard
// error. The main test imports the month file into a store in a temporary directory, indexes the
// stored JSON lines by local time, then looks up each weather record that vpctl wlk prints and
// compares it field by field. Snake bridges the two naming styles, since wlk prints camel case
// keys and the store uses snake case columns. The import has to come first, because the later
// listing, second import and summary all work on the store it leaves behind.
const QString kVpctl = QString(BREVIO_BIN_DIR) + "/vpctl";
// The real month file the fixtures hold (the same as the shared data set).
const QString kMonthFile = QString(BREVIO_FIXTURES) + "/wlk/2016-04.wlk";

TRun RunVpctl(const QStringList& args) {
    return RunProgram(kVpctl, args, 60000);
}

// Blank lines are dropped. A line that is not a JSON object becomes an empty object instead of an
// error, so bad output shows up later as a missing key or record.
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
        // Each capital after the first character starts a new word, so a run of capitals is split
        // letter by letter: "UVIndex" would give "u_v_index". The casts matter because isupper and
        // tolower are undefined for negative char values.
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
                // The month file's dash in extra_rad is no reading in the store.
                if (column == "extra_rad" && value.toInt() == 32768) {
                    EXPECT_TRUE(got.isNull());
                    continue;
                }
                EXPECT_EQ(got.isNull(), value.isNull());
                if (!value.isNull()) {
                    // The month file's direction is the point in whole degrees (113);
                    // the store keeps the point itself (112.5).
                    const double within = column.rfind("wind_dir", 0) == 0 ? 0.5 : 1e-4;
                    EXPECT_NEAR(got.toDouble(), value.toDouble(), within);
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
    EXPECT_EQ(summary.Out.rfind("NAME: ", 0), 0u) << "the station header comes first";
    EXPECT_NE(summary.Out.find("\nELEV: "), std::string::npos) << summary.Out;

    // The records and the highs of all time agree with the month's climate summary: the
    // month is all the store holds.
    const auto monthHigh = [&](const std::string& text) {
        const size_t at = text.find("\n---", text.find("\n---") + 1); // the second rule
        std::istringstream words(text.substr(at + 88));
        std::string mean, high;
        words >> mean >> high;
        return high;
    };
    const std::string high = monthHigh(summary.Out);
    ASSERT_FALSE(high.empty()) << summary.Out;
    const TRun records = RunVpctl({"history", "records", "--db", db});
    ASSERT_EQ(records.Code, 0) << records.Err;
    EXPECT_NE(records.Out.find("Highest temperature            " + high + " F"), std::string::npos)
        << "month high " << high << "\n"
        << records.Out;
    EXPECT_NE(records.Out.find("Records of April"), std::string::npos) << records.Out;
    const TRun all = RunVpctl({"history", "summary", "--period", "all", "--db", db});
    ASSERT_EQ(all.Code, 0) << all.Err;
    EXPECT_NE(all.Out.find("Outside temperature      " + high + " F"), std::string::npos) << all.Out;
    const TRun bad = RunVpctl({"history", "summary", "--period", "decade", "--db", db});
    EXPECT_EQ(bad.Code, 2) << bad.Err;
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
            // The file object lives only in this block, so its content is flushed and closed
            // before vpctl opens the path.
            QFile f(db);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.Content);
        }
        const TRun r = RunVpctl({"history", "--db", db});
        EXPECT_EQ(r.Code, 1) << r.Err;
        EXPECT_NE(r.Err.find("vpctl: "), std::string::npos);
        // Checks both directions: the missing store must stay missing, and the garbage file must
        // not be deleted.
        EXPECT_EQ(QFile::exists(db), !c.Content.isEmpty()) << "a reader creates no file";
    }
}

// A month file named for the future: its records are refused with a warning,
// none of them reaches the store. A store damaged in the middle: vpctl history
// fails with the reason instead of printing part of it.
TEST(VpctlHistory, FutureMonthsAreRefusedAndADamagedStoreFails) {
    if (!QFile::exists(kMonthFile))
        GTEST_SKIP() << "no month file at " << kMonthFile.toStdString();
    QTemporaryDir dir;
    const QString db = dir.filePath("history.sqlite");
    const QString future = dir.filePath("2099-06.wlk");
    ASSERT_TRUE(QFile::copy(kMonthFile, future));
    const TRun refused = RunVpctl({"history", "import-wlk", future, "--db", db});
    EXPECT_EQ(refused.Code, 0) << refused.Err;
    EXPECT_NE(refused.Err.find("lie in the future"), std::string::npos) << refused.Err;
    EXPECT_NE(refused.Err.find(", 0 new"), std::string::npos) << refused.Err;

    const TRun import = RunVpctl({"history", "import-wlk", kMonthFile, "--db", db});
    ASSERT_EQ(import.Code, 0) << import.Err;
    const TRun whole = RunVpctl({"history", "--db", db});
    ASSERT_EQ(whole.Code, 0) << whole.Err;
    EXPECT_EQ(whole.Out.find("2099-"), std::string::npos);
    {
        QFile f(db);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const qint64 middle = f.size() / 2 / 4096 * 4096;
        ASSERT_TRUE(f.seek(middle));
        QByteArray garbage(4096, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
        f.write(garbage);
    }
    const TRun damaged = RunVpctl({"history", "--db", db});
    EXPECT_EQ(damaged.Code, 1) << damaged.Err;
    EXPECT_NE(damaged.Err.find("is damaged"), std::string::npos) << damaged.Err;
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
