// The serial transport on a real pseudo-terminal: the test holds the master
// side as the console's end and the transport opens the slave by its device
// path. Then the console client over the simulator's pseudo-terminal
// (vpsim --pty), when the program is built.
#include "IntegrationSupport.h"
#include "uCommFactory.h"
#include "uCommQtSerial.h"
#include "uPlatformComm.h"
#include "uVpClient.h"

#include <QSerialPort>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace {

void Pump(int ms) {
    WaitFor([] { return false; }, ms);
}

struct TRead {
    std::string Data;
    std::string Error;
};

class CommQtSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slavePath = ptsname(master);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        comm = std::make_unique<TCommQtSerial>(slavePath, false, 19200);
        comm->OnConnect = TCommStatusEvent([this](TComm*, const std::string& e) { connects.push_back(e); });
        comm->OnDisconnect =
            TCommStatusEvent([this](TComm*, const std::string& e) { disconnects.push_back(e); });
        comm->OnRead =
            TCommReadEvent([this](TComm*, const std::string& d, const std::string& e, bool& keep, uint32_t&) {
                reads.push_back({d, e});
                keep = static_cast<int>(reads.size()) < keepFor;
            });
        comm->OnWrite = TCommStatusEvent([this](TComm*, const std::string& e) { writes.push_back(e); });
    }
    void TearDown() override {
        comm.reset();
        if (master >= 0)
            close(master);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string Take() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

    int master = -1;
    std::string slavePath;
    std::unique_ptr<TCommQtSerial> comm;
    std::vector<std::string> connects, disconnects, writes;
    std::vector<TRead> reads;
    int keepFor = 0;
};

TEST_F(CommQtSerialTest, OpensTheDevicePathEightBitsNoParityOneStopBit) {
    EXPECT_EQ(comm->PortName, slavePath);
    comm->Connect();
    ASSERT_EQ(connects, std::vector<std::string>{""}); // a port opens at once
    ASSERT_TRUE(comm->IsConnected());
    const int fd = open(slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u); // the console frames its bytes 8N1
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));

    comm->WriteString("LOOP 150\n", 500);
    ASSERT_TRUE(WaitFor([&] { return !writes.empty(); }, 2000));
    EXPECT_EQ(writes[0], "");
    Pump(50);
    EXPECT_EQ(Take(), "LOOP 150\n");

    comm->Disconnect();
    EXPECT_EQ(disconnects, std::vector<std::string>{""}); // closes at once too
    EXPECT_FALSE(comm->IsConnected());
}

TEST_F(CommQtSerialTest, ReplyAlreadyWaitingAtThePortIsMatchedAtOnce) {
    comm->Connect();
    Send("\n\r");
    Pump(100); // it waits at the port while nobody reads
    comm->AddPktDef("\n\r", "", 2);
    comm->ReadString(5000);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Data, "\n\r");
    EXPECT_EQ(reads[0].Error, "");
}

TEST_F(CommQtSerialTest, PacketsSplitAndJoinedAcrossArrivals) {
    comm->Connect();
    keepFor = 3;
    comm->AddPktDef("LOO", "", 99);
    comm->ReadString(5000);
    std::string packets;
    for (char c : {'a', 'b', 'c'})
        packets += "LOO" + std::string(92, c) + "\n\rcc";
    Send("\x06" + packets.substr(0, 7));
    Pump(20);
    Send(packets.substr(7, 150));
    Pump(20);
    Send(packets.substr(157));
    ASSERT_TRUE(WaitFor([&] { return reads.size() == 3; }, 3000));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reads[static_cast<size_t>(i)].Data, packets.substr(static_cast<size_t>(i) * 99, 99));
        EXPECT_EQ(reads[static_cast<size_t>(i)].Error, "");
    }
}

TEST_F(CommQtSerialTest, WriteThatCannotLeaveTimesOutAndSilenceTimesTheReadOut) {
    comm->Connect();
    // Nobody reads the master side: the terminal's buffer fills.
    comm->WriteString(std::string(4 * 1024 * 1024, 'x'), 300);
    ASSERT_TRUE(WaitFor([&] { return !writes.empty(); }, 5000));
    EXPECT_EQ(writes[0], "Timed out");
    comm->AddPktDef("LOO", "", 99);
    comm->ReadString(300);
    Send("LOO0123456789");
    ASSERT_TRUE(WaitFor([&] { return !reads.empty(); }, 3000));
    EXPECT_EQ(reads[0].Data, "LOO0123456789");
    EXPECT_EQ(reads[0].Error, "Timed out");
    comm->Disconnect();
    EXPECT_FALSE(comm->IsConnected());
    EXPECT_EQ(writes.size(), 1u);
}

TEST_F(CommQtSerialTest, DeviceThatGoesAwayClosesTheLink) {
    comm->Connect();
    comm->AddPktDef("LOO", "", 99);
    comm->ReadString(3000);
    close(master); // as a USB logger pulled out: the terminal hangs up
    master = -1;
    ASSERT_TRUE(WaitFor([&] { return !disconnects.empty(); }, 3000));
    EXPECT_NE(disconnects[0], "");
    EXPECT_FALSE(comm->IsConnected());
    // The read under way ended with the failure, not by waiting out its time.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads[0].Error, "");
    EXPECT_NE(reads[0].Error, "Timed out");
    Pump(100);
    EXPECT_EQ(disconnects.size(), 1u);
}

TEST_F(CommQtSerialTest, PortThatDoesNotExistReportsTheSystemsReason) {
    const struct {
        std::string Port;
        std::string Reason; // a part of the reported text
    } cases[] = {
        {"/dev/brevio-no-such-port", "No such file or directory"},
        // A port name from Windows: where it was looked for says what is wrong.
        {"COM1", "(/dev/COM1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port);
        TCommQtSerial missing(c.Port, false, 19200);
        std::vector<std::string> results;
        missing.OnConnect = TCommStatusEvent([&](TComm*, const std::string& e) { results.push_back(e); });
        missing.Connect();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_NE(results[0].find(c.Reason), std::string::npos) << results[0];
        EXPECT_EQ(results[0].find("No error"), std::string::npos) << results[0];
        EXPECT_FALSE(missing.IsConnected());
    }
}

// A port another program holds is not a question of the user's groups: the text
// names the holder. Both a second open in this process and one in another process
// (a forked copy of this one, as a second Brevio would be) are refused that way.
TEST_F(CommQtSerialTest, PortHeldByAnotherOpenNamesTheHolderNotTheGroup) {
    comm->Connect();
    ASSERT_EQ(connects, std::vector<std::string>{""});
    auto secondOpen = [&] {
        TCommQtSerial second(slavePath, false, 19200);
        std::vector<std::string> results;
        second.OnConnect = TCommStatusEvent([&](TComm*, const std::string& e) { results.push_back(e); });
        second.Connect();
        EXPECT_FALSE(second.IsConnected());
        return results.size() == 1 ? results[0] : std::string("no single result");
    };
    const std::string own = secondOpen();
    EXPECT_NE(own.find("already open in this program, process " + std::to_string(getpid())),
              std::string::npos)
        << own;
    EXPECT_EQ(own.find("dialout"), std::string::npos) << own;
    comm->Disconnect();

    // Another process opens the port and holds it until told to let go.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QSerialPort port;
        port.setPortName(QString::fromStdString(slavePath));
        const char opened = port.open(QIODevice::ReadWrite) ? '1' : '0';
        (void)!write(ready[1], &opened, 1);
        char c;
        (void)!read(release[0], &c, 1);
        port.close();
        _exit(0);
    }
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    EXPECT_EQ(opened, '1');
    const std::string other = secondOpen();
    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
    EXPECT_NE(other.find("in use by another program: process " + std::to_string(child)), std::string::npos)
        << other;
    EXPECT_EQ(other.find("dialout"), std::string::npos) << other;

    // Let go, the port opens again.
    connects.clear();
    comm->Connect();
    EXPECT_EQ(connects, std::vector<std::string>{""});
}

// ---------------------------------------------------------------------------
// The client over the simulator's pseudo-terminal.

class VpClientOverPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TVpsimProcess::Built())
            GTEST_SKIP() << "vpsim is not built";
        const std::string line = sim.Start({"--pty", "--interval", "200", "--seed", "7"});
        ASSERT_EQ(line.rfind("pty ", 0), 0u) << line;
        ptyPath = line.substr(4);
        RegisterPlatformComm();
    }
    void TearDown() override {
        client.reset();
        TCommFactory::Set(nullptr);
    }
    TVpsimProcess sim;
    std::string ptyPath;
    std::unique_ptr<TVpClient> client;
};

TEST_F(VpClientOverPtyTest, WakesAsksAndStreams) {
    client = std::make_unique<TVpClient>(TCommSettings::Serial(ptyPath, 19200, false));
    client->ExtraTime = 300;
    std::vector<TVpComCommandResult> results;
    auto handler = TVpComDataEvent([&](TVpClient*, const TVpComCommandResult& r) { results.push_back(r); });
    client->Connect();
    ASSERT_TRUE(client->IsConnected());
    client->RequestCommand(VpCmd(vcVer), handler, 3);
    client->RequestCommand(VpCmd(vcLoop), " 5", handler, 3);
    ASSERT_TRUE(WaitFor([&] { return results.size() == 6; }, 10000));
    EXPECT_EQ(results[0].Status, TVpComResultStatus::Finished);
    EXPECT_EQ(results[0].Data.substr(0, 6), "\n\rOK\n\r");
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(results[i].Command, VpCmd(vcLoop));
        EXPECT_EQ(results[i].Status, i < 5 ? TVpComResultStatus::MorePackets : TVpComResultStatus::Finished);
        EXPECT_TRUE(client->CheckCRC(results[i].Data, 1, 99));
    }
    EXPECT_EQ(client->Failures, 0);
}

} // namespace
