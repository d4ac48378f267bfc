// The vpctl program as a user runs it: against a real vpsim on a loopback port,
// on LOOP packets captured from real consoles, on a real WeatherLink month file,
// and with the failures it must tell apart by its exit code.
#include "IntegrationSupport.h"
#include "uNumUtils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Starts vpctl once per command and checks the exit code, standard output and standard error
// separately. Tests that need a console first start a TSimulator and pass its Link as the --tcp
// argument; the others feed vpctl captured packets or the month file. JSON output is parsed line
// by line, and the readable text form is checked by searching for fragments. The expected codes
// are 0 for success, 1 for a damaged file, 2 for a bad command line, 3 for an unreachable logger
// and 4 for a console that does not answer.
const QString kVpctl = QString(BREVIO_BIN_DIR) + "/vpctl";

TRun Vpctl(const QStringList& args, int timeoutMs = 20000) {
    return RunProgram(kVpctl, args, timeoutMs);
}

// A parse error is recorded as a test failure together with the text, but the caller goes on with
// an empty object.
QJsonObject Json(const std::string& line) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return doc.object();
}

// A vpsim on a free loopback port, ended when the test ends.
class TSimulator : public TVpsimProcess {
public:
    explicit TSimulator(const QStringList& extra = {}) {
        const std::string line = Start(QStringList{"--tcp", "127.0.0.1:0"} + extra); // "tcp 127.0.0.1:PORT"
        if (line.rfind("tcp ", 0) == 0 && line.rfind(':') != std::string::npos)
            Link = QString::fromStdString(line.substr(4));
    }
    QString Link; // "127.0.0.1:PORT", empty when vpsim did not start
};

// The hex text of the fixture's n-th captured packet.
std::string FixturePacket(int n) {
    std::ifstream in(std::string(BREVIO_FIXTURES) + "/loop/real_loop_packets.txt");
    std::string line;
    int k = 0;
    while (std::getline(in, line)) {
        // Blank lines and # lines do not count, so n = 0 is the first packet line.
        if (line.empty() || line[0] == '#')
            continue;
        // The hex text ends at the first tab; a line without a tab is taken whole.
        if (k++ == n)
            return line.substr(0, line.find('\t'));
    }
    // Reached when the file cannot be opened or holds n packets or fewer.
    return std::string();
}

} // namespace

TEST(Vpctl, InfoNamesTheConsoleAndItsSettings) {
    TSimulator sim;
    ASSERT_FALSE(sim.Link.isEmpty());
    // The link option stands before the command here and after it in the text call below; both
    // orders must work.
    const TRun r = Vpctl({"--tcp", sim.Link, "info", "--json"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const QJsonObject o = Json(r.Out);
    EXPECT_EQ(o["Model"].toString(), "Vantage Pro 2");
    EXPECT_EQ(o["FirmwareDate"].toString(), "2012-05-01");
    EXPECT_EQ(o["Revision"].toString(), "B");
    EXPECT_EQ(o["SetupBits.RainCollector"].toInt(), 0);
    EXPECT_DOUBLE_EQ(o["SetupBits.ClickSize"].toDouble(), 0.01);
    EXPECT_GT(o["BarData.Bar"].toDouble(), 20.0);
    EXPECT_LT(o["BarData.Bar"].toDouble(), 32.5);
    EXPECT_GT(o["RxCheck.Received"].toInt(), 0);

    // The same for a person: one aligned line per field.
    const TRun text = Vpctl({"info", "--tcp", sim.Link});
    ASSERT_EQ(text.Code, 0) << text.Err;
    EXPECT_NE(text.Out.find("Model                    Vantage Pro 2\n"), std::string::npos) << text.Out;
}

TEST(Vpctl, LiveStreamsPacketsAsJsonLinesAndStops) {
    TSimulator sim({"--interval", "200"});
    ASSERT_FALSE(sim.Link.isEmpty());
    // With -n 3 the stream ends by itself, so the run finishes with exit code 0 and not at the
    // time limit.
    const TRun r = Vpctl({"--tcp", sim.Link, "live", "-n", "3", "--json"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 3u) << r.Out;
    QString previous;
    for (const auto& line : lines) {
        const QJsonObject o = Json(line);
        EXPECT_GT(o["Barometer"].toDouble(), 20.0) << line;
        EXPECT_TRUE(o["TempOut"].isDouble()) << line;
        EXPECT_TRUE(o["ExtraTemp"].toArray().at(0).isNull()) << line; // the simulator has no extra sensors
        EXPECT_GT(o["StationPressure"].toDouble(), 20.0) << line;
        // Times are compared as text, which matches time order while the fields run from year
        // downwards in fixed width. The empty start value makes the first packet pass only if it
        // has a time.
        EXPECT_GT(o["Time"].toString(), previous);
        previous = o["Time"].toString();
    }
}

TEST(Vpctl, ReadsAndSetsTheConsoleClock) {
    TSimulator sim({"--clock-offset", "90"});
    ASSERT_FALSE(sim.Link.isEmpty());
    TRun r = Vpctl({"--tcp", sim.Link, "time", "--json"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    // The two seconds of tolerance cover the rounding to whole seconds and the time the exchange
    // takes.
    EXPECT_NEAR(Json(r.Out)["ConsoleAheadSeconds"].toInt(), 90, 2);

    r = Vpctl({"--tcp", sim.Link, "set-time", "--json"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    // The simulator started 90 seconds ahead, so a value near 0 shows that its clock was really
    // changed.
    EXPECT_NEAR(Json(r.Out)["ConsoleAheadSeconds"].toInt(), 0, 2);
    r = Vpctl({"--tcp", sim.Link, "time"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("ConsoleAheadSeconds"), std::string::npos);
}

TEST(Vpctl, ArchivePrintsTheConsolesRecordsSinceATime) {
    // One-minute records: three days of them have wrapped the ring of 2560.
    TSimulator sim({"--archive-interval", "1"});
    ASSERT_FALSE(sim.Link.isEmpty());
    const TRun all = Vpctl({"--tcp", sim.Link, "archive", "--json"});
    ASSERT_EQ(all.Code, 0) << all.Err;
    const std::vector<std::string> lines = all.Lines();
    // Three days of one-minute records would be 3 * 1440 = 4320, more than the ring holds, so
    // exactly its capacity comes back.
    ASSERT_EQ(lines.size(), 2560u);
    QString previous;
    for (const auto& line : lines) {
        const QJsonObject o = Json(line);
        // Strictly rising times show that the records come oldest first and that none is repeated
        // where the ring wraps.
        ASSERT_GT(o["Time"].toString(), previous) << line;
        previous = o["Time"].toString();
        EXPECT_EQ(o["Interval"].toInt(), 1) << line;
        EXPECT_GT(o["Barometer"].toDouble(), 20.0) << line;
    }
    // 512 pages, or 513 when the oldest record does not begin a page.
    const bool pages512 = all.Err.find("page 512 of 512") != std::string::npos;
    // 2560 records on 512 pages are five to a page. If the oldest record lies inside a page, that
    // page holds both the oldest and the newest records and is counted at both ends, which makes
    // 513.
    const bool pages513 = all.Err.find("page 513 of 513") != std::string::npos;
    EXPECT_TRUE(pages512 || pages513) << all.Err;

    // Since the time of the tenth newest record: the nine after it, as CSV under a header.
    const std::string tenth = Json(lines[lines.size() - 10])["Time"].toString().toStdString();
    // Rebuilds the time in the form --since takes, with a blank as separator and no seconds:
    // "2016-04-01T00:05:00" becomes "2016-04-01 00:05".
    const std::string since = tenth.substr(0, 10) + " " + tenth.substr(11, 5);
    const TRun csv = Vpctl({"--tcp", sim.Link, "archive", "--since", QString::fromStdString(since), "--csv"});
    ASSERT_EQ(csv.Code, 0) << csv.Err;
    const std::vector<std::string> rows = csv.Lines();
    // One header row and nine records make ten; a record written since the first call adds
    // another.
    ASSERT_GE(rows.size(), 10u) << csv.Out; // a record may have been written in between
    EXPECT_EQ(rows[0].rfind("Time,Interval,TempOut,", 0), 0u) << rows[0];
    // The given time itself is excluded: the first row must be later than the tenth newest record.
    EXPECT_GT(rows[1].substr(0, 19), tenth) << rows[1];

    EXPECT_EQ(Vpctl({"--tcp", sim.Link, "archive", "--since", "yesterday"}).Code, 2);
}

TEST(Vpctl, DecodesACapturedPacketAndReportsABrokenCrc) {
    // A console without an outside station: every outside reading is absent.
    const std::string hex = FixturePacket(0);
    // Two hex digits per byte: 198 digits are the 99 bytes of a LOOP packet. An empty string from
    // FixturePacket also stops here.
    ASSERT_EQ(hex.size(), 198u);
    TRun r = Vpctl({"decode-loop", QString::fromStdString(hex), "--json"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    QJsonObject o = Json(r.Out);
    EXPECT_TRUE(o["CrcOk"].toBool());
    EXPECT_DOUBLE_EQ(o["Barometer"].toDouble(), 31.572);
    EXPECT_DOUBLE_EQ(o["TempIn"].toDouble(), 85.0);
    // An absent reading must be null, so that it cannot be mistaken for a measured 0.
    EXPECT_TRUE(o["TempOut"].isNull());
    EXPECT_TRUE(o["DewPoint"].isNull());
    EXPECT_EQ(o["BarTrend"].toInt(), -60);
    EXPECT_EQ(o["Sunrise"].toString(), "03:53");

    // One flipped bit: still decoded, the CRC reported.
    std::string broken = hex;
    // Character 20 is the high digit of byte 10. A 0 becomes 1 and any other digit becomes 0, so
    // the byte changes whatever it held.
    broken[20] = broken[20] == '0' ? '1' : '0';
    r = Vpctl({"decode-loop", QString::fromStdString(broken), "--json"});
    // A failed CRC is no failure of the command: the values still go to standard output, and the
    // warning goes to standard error.
    ASSERT_EQ(r.Code, 0) << r.Err;
    o = Json(r.Out);
    EXPECT_FALSE(o["CrcOk"].toBool());
    EXPECT_NE(r.Err.find("failed its CRC check"), std::string::npos) << r.Err;

    // With the console's reduction data, the station pressure of a real packet.
    r = Vpctl(
        {"decode-loop", QString::fromStdString(FixturePacket(1)), "--bardata",
         "BAR 29985,ELEVATION 550,DEW POINT 64,VIRTUAL TEMP 70,C 12,R 1020,BARCAL 0,GAIN 1500,OFFSET 17250"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("BarData.Elevation    550 ft"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("StationPressure      29.41 inHg"), std::string::npos) << r.Out;
}

TEST(Vpctl, DumpsAWeatherLinkMonthFile) {
    const QString file = QString(BREVIO_FIXTURES) + "/wlk/2016-04.wlk";
    TRun r = Vpctl({"wlk", file, "--day", "1", "--json"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const std::vector<std::string> lines = r.Lines();
    // At five minutes a record a full day has 24 * 60 / 5 = 288 records, so 200 leaves room for
    // gaps.
    ASSERT_GT(lines.size(), 200u);
    int weather = 0;
    QJsonObject first;
    for (const auto& line : lines) {
        const QJsonObject o = Json(line);
        EXPECT_EQ(o["Day"].toInt(), 1);
        // The counter moves only for records of type 1, so first is the earliest weather record
        // even when a record of another type precedes it. With no weather record it stays empty
        // and the checks below fail.
        if (o["DataType"].toInt() == 1 && weather++ == 0)
            first = o;
    }
    EXPECT_EQ(first["Date"].toString(), "2016-04-01");
    EXPECT_EQ(first["Time"].toString(), "00:05");
    EXPECT_DOUBLE_EQ(first["TempOut"].toDouble(), 63.2);
    EXPECT_DOUBLE_EQ(first["Barometer"].toDouble(), 29.642);
    EXPECT_EQ(first["HumOut"].toInt(), 96);
    EXPECT_TRUE(first["Solar"].isNull());

    r = Vpctl({"wlk", file});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("\n7130 weather records, "), std::string::npos);

    // A copy cut inside its records: what is there is printed, the rest reported.
    QTemporaryDir dir;
    const QString cut = dir.path() + "/2016-04.wlk";
    ASSERT_TRUE(QFile::copy(file, cut));
    QFile f(cut);
    // Keeps 212 + 8800 = 9012 bytes. QFile can resize by name, so the file need not be open.
    ASSERT_TRUE(f.resize(212 + 88 * 100));
    r = Vpctl({"wlk", cut});
    // The exit code tells of the damage even though the readable records were printed, so a caller
    // cannot take the output for the whole month.
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("lies outside the file"), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find("2016-04-01 00:05 Interval=5 TempOut=63.2 "), std::string::npos);
}

TEST(Vpctl, AnUnreachableLoggerAndASilentConsoleHaveTheirOwnExitCodes) {
    quint16 freePort = 0;
    {
        // The probe finds a port number that was free a moment ago. It closes at the end of the
        // block, so nothing listens there when vpctl connects and the attempt is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    TRun r = Vpctl({"--tcp", "127.0.0.1:" + QString::number(freePort), "info"});
    EXPECT_EQ(r.Code, 3) << r.Err;
    EXPECT_NE(r.Err.find("cannot reach the data logger"), std::string::npos) << r.Err;
    EXPECT_TRUE(r.Out.empty());

    // This simulator announces a port that can be connected to but never answers, which separates
    // code 4 from the refused connection above. Both a single exchange and a stream must end this
    // way.
    TSimulator silent({"--fault-silent"});
    ASSERT_FALSE(silent.Link.isEmpty());
    r = Vpctl({"--tcp", silent.Link, "time", "--timeout", "2"});
    EXPECT_EQ(r.Code, 4) << r.Err;
    r = Vpctl({"--tcp", silent.Link, "live", "-n", "1", "--timeout", "2"});
    EXPECT_EQ(r.Code, 4) << r.Err;
}

TEST(Vpctl, ABadCommandLineIsExitCode2) {
    // No simulator runs here. Code 2, and not 3, is expected even where a complete address is
    // given, so the arguments must be judged before any connection is tried. The same holds for
    // a.wlk with day 32: the option is at fault, whether or not the file exists.
    const std::vector<QStringList> cases = {
        {},
        {"bogus"},
        {"info"},                       // no link
        {"info", "--tcp", "127.0.0.1"}, // no port
        {"live", "--tcp", "127.0.0.1:5511", "-n", "0"},
        {"decode-loop", "4C4F4F"}, // too short
        {"decode-loop", "zz"},
        {"decode-loop", QString(198, 'A'), "--day", "3"}, // not an option of decode-loop
        {"wlk", "a.wlk", "--day", "32"},
        {"wlk", "a.wlk", "--tcp", "127.0.0.1:5511"},
        {"time", "--tcp", "127.0.0.1:5511", "--serial", "/dev/ttyUSB0"},
        {"--frobnicate"},
    };
    for (const auto& args : cases) {
        const TRun r = Vpctl(args);
        EXPECT_EQ(r.Code, 2) << args.join(' ').toStdString() << "\n" << r.Err;
        // Standard output stays empty on an error, so a script reading it never takes a message
        // for data.
        EXPECT_TRUE(r.Out.empty()) << args.join(' ').toStdString();
        EXPECT_NE(r.Err.find("vpctl: "), std::string::npos) << args.join(' ').toStdString();
    }
    // Help that was asked for is a success and goes to standard output, unlike the errors above.
    const TRun help = Vpctl({"--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("Exit codes:"), std::string::npos);
}
