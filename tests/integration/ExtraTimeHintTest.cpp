// A TCP/IP logger that answers later than the reply time-outs, played by the vpsim
// program with late replies over a real loopback socket: the client says once which
// setting would help and how late the replies came.
#include "IntegrationSupport.h"
#include "VirtualTime.h"
#include "uCommFactory.h"
#include "uPlatformComm.h"
#include "uVpClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class ExtraTimeHintTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TVpsimProcess::Built())
            GTEST_SKIP() << "vpsim is not built";
        const std::string line = sim.Start({"--tcp", "127.0.0.1:0", "--fault-late", "2000"});
        ASSERT_EQ(line.rfind("tcp 127.0.0.1:", 0), 0u) << line;
        port = std::stoi(line.substr(line.rfind(':') + 1));
        RegisterPlatformComm();
    }
    void TearDown() override {
        client.reset();
        TCommFactory::Set(nullptr);
    }
    int Hints() const {
        return log.Count(TDiagnosticLevel::Warning, "raise TcpExtraTime in [COM] (now 0 ms)");
    }

    TVpsimProcess sim;
    int port = 0;
    std::unique_ptr<TVpClient> client;
    TLogCapture log;
};

TEST_F(ExtraTimeHintTest, ALoggerThatAnswersLateGetsOneHintNamingTheSetting) {
    client = std::make_unique<TVpClient>(TCommSettings::Tcp("127.0.0.1", port));
    client->Name = "Console";
    client->ExtraTime = 300; // TcpExtraTime 0, as the station sets it
    client->ExtraTimeSetting = 0;
    client->Connect();
    ASSERT_TRUE(WaitFor([&] { return client->IsConnected(); }, 3000));
    auto ask = [&] { client->RequestCommand(VpCmd(vcVer), TVpComDataEvent(), 2); };
    ask();
    ASSERT_TRUE(WaitFor([&] { return Hints() > 0; }, 30000)) << log.Dump();
    // Asked again and failing again: still the one hint.
    ask();
    WaitFor([] { return false; }, 8000);
    EXPECT_EQ(Hints(), 1) << log.Dump();
    for (const TCapturedMessage& m : log.Messages) {
        const size_t at = m.Text.find("Replies arrive up to ");
        if (at == std::string::npos)
            continue;
        const long late = std::stol(m.Text.substr(at + 21));
        EXPECT_GT(late, 0) << m.Text;
        EXPECT_LE(late, 2000) << m.Text;
    }
}

} // namespace
