// vpctl config against a real vpsim over TCP: every key set, read back through
// config --json and seen in the simulator's EEPROM image; bad values refused with
// the image unchanged; a new interval with the console's records kept in the
// history store; a brevio holding the data folder left alone.
#include "IntegrationSupport.h"

#include "uFolderLock.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

const QString kVpctl = QString(BREVIO_BIN_DIR) + "/vpctl";

class TConfigSim : public TVpsimProcess {
public:
    explicit TConfigSim(const QString& eeprom, const QStringList& extra = {}) : Image(eeprom) {
        const std::string line = Start(QStringList{"--tcp", "127.0.0.1:0", "--eeprom", eeprom} + extra);
        if (line.rfind("tcp ", 0) == 0)
            Link = QString::fromStdString(line.substr(4));
    }
    QByteArray Eeprom() const {
        QFile f(Image);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString Image;
    QString Link;
};

class VpctlConfig : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TVpsimProcess::Built() || !QFile::exists(kVpctl))
            GTEST_SKIP() << "vpsim or vpctl is not built";
        ASSERT_TRUE(dir.isValid());
        sim = std::make_unique<TConfigSim>(dir.filePath("eeprom.bin"));
        ASSERT_FALSE(sim->Link.isEmpty());
    }
    // vpctl with `input` on its standard input, which then ends (no one left to answer).
    TRun Vpctl(const QStringList& args, const QByteArray& input = QByteArray()) {
        QProcess p;
        p.start(kVpctl, QStringList{"--tcp", sim->Link, "--data-dir", dir.path()} + args);
        TRun r;
        if (!p.waitForStarted(5000))
            return r;
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(2000);
            return r;
        }
        r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.Out = p.readAllStandardOutput().toStdString();
        r.Err = p.readAllStandardError().toStdString();
        return r;
    }
    QJsonObject Config() {
        const TRun r = Vpctl({"config", "--json"});
        EXPECT_EQ(r.Code, 0) << r.Err;
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.Out)).object();
    }
    QTemporaryDir dir;
    std::unique_ptr<TConfigSim> sim;
};

std::string Hex(const QByteArray& b, int at, int n) {
    return b.mid(at, n).toHex(' ').toStdString();
}

} // namespace

TEST_F(VpctlConfig, EveryKeySetIsReadBackAndInTheConsolesEeprom) {
    const struct {
        const char* Item;
        const char* Key;     // in config --json
        const char* Value;   // as config --json gives it back
        int Address;         // where the console keeps it (-1: not in the EEPROM)
        const char* Written; // the bytes there
    } cases[] = {
        {"interval=10", "interval", "10", 0x2D, "0a"},
        {"rain-collector=0.2mm", "rain-collector", "0.2mm", 0x2B, "59"},
        {"wind-cup=small", "wind-cup", "small", 0x2B, "51"},
        {"rain-season-start=7", "rain-season-start", "7", 0x2C, "07"},
        {"latitude=47.7", "latitude", "47.7", 0x0B, "dd 01"},
        {"longitude=-122.4", "longitude", "-122.4", 0x0D, "38 fb"},
        {"elevation=600", "elevation", "600", 0x0F, "58 02"},
        {"time-zone=GMT-0700", "time-zone", "GMT-0700", 0x14, "44 fd 01"},
        {"time-zone=5", "time-zone", "5", 0x11, "05"},
        {"dst=off", "dst", "off", 0x12, "01 00"},
        {"dst=auto", "dst", "auto", 0x12, "00 00"},
        {"transmitter.3=temp:2", "transmitter.3", "temp:2", 0x1D, "01 f1"},
        {"transmitter.5=temp_hum:2,4,repeater=A", "transmitter.5", "temp_hum:2,4,repeater=A", 0x21, "83 41"},
        {"transmitter.3=none", "transmitter.3", "none", 0x17, "11"},
        {"retransmit=2", "retransmit", "2", 0x18, "02"},
        {"retransmit=off", "retransmit", "off", 0x18, "00"},
        {"offset.temp_out=-0.5", "offset.temp_out", "-0.5", 0x34, "fb"},
        {"offset.temp_in=0.7", "offset.temp_in", "0.7", 0x32, "07 f8"},
        {"offset.hum_out=3", "offset.hum_out", "3", 0x45, "03"},
        {"offset.wind_dir=12", "offset.wind_dir", "12", 0x4D, "0c 00"},
        {"temperature-logging=average", "temperature-logging", "average", 0xFFC, "00"},
    };
    for (const auto& c : cases) {
        const TRun r = Vpctl({"config", "set", c.Item, "--yes"});
        ASSERT_EQ(r.Code, 0) << c.Item << ": " << r.Err;
        EXPECT_FALSE(r.Out.empty()) << c.Item; // the change in words
        const QJsonObject o = Config();
        const QJsonValue v = o[c.Key];
        const std::string got =
            v.isString() ? v.toString().toStdString() : QString::number(v.toDouble(), 'g', 8).toStdString();
        EXPECT_EQ(got, c.Value) << c.Item;
        // The zone in words beside what config set takes back.
        if (std::string(c.Key) == "time-zone") {
            EXPECT_EQ(o["time-zone-text"].toString().toStdString(),
                      std::string(c.Value) == "5" ? "zone 5 (console time-zone table)" : "GMT-07:00");
        }
        const QByteArray image = sim->Eeprom();
        ASSERT_EQ(image.size(), 4096);
        const int n = static_cast<int>((std::string(c.Written).size() + 1) / 3);
        EXPECT_EQ(Hex(image, c.Address, n), c.Written) << c.Item;
    }

    // The year's totals and the barometer live outside the EEPROM: read back from the console.
    TRun r = Vpctl({"config", "year-rain=2.5", "year-et=1.25", "barometer=30.05"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("year rain set to 2.50 in"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("barometer set to 30.050 inHg"), std::string::npos) << r.Out;
    r = RunProgram(kVpctl, {"--tcp", sim->Link, "bardata", "--json"}, 20000);
    ASSERT_EQ(r.Code, 0) << r.Err;
    const QJsonObject bar = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out)).object();
    EXPECT_NEAR(bar["Bar"].toDouble(), 30.05, 0.02);

    // The maintenance commands answer and change nothing in the setup.
    const QByteArray before = sim->Eeprom();
    for (const QStringList& words :
         {QStringList{"lamps", "on"}, QStringList{"archive", "stop"}, QStringList{"archive", "start"},
          QStringList{"clear", "highs", "day"}, QStringList{"clear", "lows", "month"}}) {
        r = Vpctl(QStringList{"config"} + words + QStringList{"--yes"});
        EXPECT_EQ(r.Code, 0) << words.join(' ').toStdString() << ": " << r.Err;
    }
    EXPECT_EQ(sim->Eeprom(), before);
}

TEST_F(VpctlConfig, BadValuesAreRefusedAndNothingIsWritten) {
    const QByteArray before = sim->Eeprom();
    ASSERT_EQ(before.size(), 4096);
    for (const char* item :
         {"interval=7", "rain-collector=1in", "latitude=95", "time-zone=GMT+0510", "transmitter.2=temp:9",
          "retransmit=1", "offset.temp_out=20", "dst=sometimes", "colour=red"}) {
        // A good key beside the bad one is not written either.
        const TRun r = Vpctl({"config", "set", "rain-season-start=9", item, "--yes"});
        EXPECT_EQ(r.Code, 1) << item;
        EXPECT_TRUE(r.Out.empty()) << item;
        EXPECT_NE(r.Err.find("nothing written"), std::string::npos) << item << ": " << r.Err;
    }
    EXPECT_EQ(sim->Eeprom(), before);
    EXPECT_EQ(Config()["rain-season-start"].toInt(), 1);
}

TEST_F(VpctlConfig, ANewIntervalKeepsTheConsolesRecordsInTheHistoryStore) {
    // No answer (the end of the input) takes the default: no change; "n" the same.
    for (const QByteArray& answer : {QByteArray(), QByteArray("n\n")}) {
        const TRun r = Vpctl({"config", "set", "interval=15"}, answer);
        EXPECT_EQ(r.Code, 1) << r.Err;
        // Three days of five-minute records, and any the console wrote since it started.
        EXPECT_NE(r.Err.find("holds 86"), std::string::npos) << r.Err;
        EXPECT_EQ(static_cast<uint8_t>(sim->Eeprom()[0x2D]), 5);
    }
    // "y", then the default of the second question: the records go into the store first.
    TRun r = Vpctl({"config", "set", "interval=10"}, "y\n\n");
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(static_cast<uint8_t>(sim->Eeprom()[0x2D]), 10);
    EXPECT_NE(r.Err.find("archive records read into"), std::string::npos) << r.Err;

    r = Vpctl({"config", "set", "interval=15", "--yes"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Err.find("archive records read into"), std::string::npos) << r.Err;
    EXPECT_EQ(static_cast<uint8_t>(sim->Eeprom()[0x2D]), 15);
    const TRun h = RunProgram(kVpctl, {"history", "--data-dir", dir.path(), "--json"}, 20000);
    ASSERT_EQ(h.Code, 0) << h.Err;
    EXPECT_GE(h.Lines().size(), 864u);

    // Clearing the archive empties the console's ring.
    r = Vpctl({"config", "clear-archive", "--yes"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("archive cleared"), std::string::npos);
}

TEST_F(VpctlConfig, LeavesTheConsoleAloneWhileBrevioHoldsTheDataFolder) {
    TFolderLock brevio;
    int64_t pid = 0;
    std::string error;
    // This process stands in for a running brevio (the lock is per process, not per handle).
    const TRun r0 = Vpctl({"config"});
    ASSERT_EQ(r0.Code, 0) << r0.Err;
    ASSERT_EQ(brevio.Take(dir.filePath("brevio.lock").toStdString(), pid, error), TFolderLock::TResult::Taken)
        << error;
    const QByteArray before = sim->Eeprom();
    const TRun r = Vpctl({"config", "set", "rain-season-start=4", "--yes"});
    EXPECT_EQ(r.Code, 3);
    EXPECT_NE(r.Err.find("holds the console link"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("Console Setup"), std::string::npos) << r.Err;
    EXPECT_EQ(sim->Eeprom(), before);
}

TEST_F(VpctlConfig, LeavesATcpLoggerAloneWhileAnotherProgramIsConnected) {
    // This test stands in for a brevio that streams from the logger.
    QTcpSocket brevio;
    const int colon = sim->Link.lastIndexOf(':');
    brevio.connectToHost(sim->Link.left(colon), static_cast<quint16>(sim->Link.mid(colon + 1).toInt()));
    ASSERT_TRUE(brevio.waitForConnected(5000));
    const QByteArray before = sim->Eeprom();
    const TRun r = Vpctl({"config", "set", "rain-season-start=4", "--yes"});
    EXPECT_EQ(r.Code, 3);
    EXPECT_NE(r.Err.find("serves one client at a time"), std::string::npos) << r.Err;
    EXPECT_EQ(sim->Eeprom(), before);
    EXPECT_EQ(brevio.state(), QAbstractSocket::ConnectedState);
}
