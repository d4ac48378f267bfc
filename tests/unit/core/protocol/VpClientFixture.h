/*
 * Wires a TVpClient to a TScriptComm, so a test needs neither a port nor real waiting. A test may
 * swap the Console function, which turns each written command into replies, then connects, queues
 * requests and moves the clock. Outcomes reach results through Handler(), while the transport
 * records the writes and counters record owner events and beeps.
 */
#pragma once

// The console client's test fixture: a scripted far end that answers the wake-up and a few
// commands at once, in virtual time.
#include "ScriptComm.h"
#include "VirtualTime.h"
#include "uFormatSettings.h"
#include "uNumUtils.h"
#include "uVpClient.h"

#include <gmock/gmock.h>

namespace vpclient_test {

inline const std::string kOk = "\n\rOK\n\r";
inline const std::string kAck = "\x06";

// A packet is 99 bytes: 3 + 92 + 2, then two CRC bytes. The fill letter follows n, so
// LoopPacket(1) is filled with 'b' and differs from LoopPacket(2); numbers 26 apart give equal
// packets.
inline std::string LoopPacket(int n) {
    std::string p = "LOO" + std::string(92, static_cast<char>('a' + n % 26)) + "\n\r";
    return TNumUtils::AppendCRC(p);
}

inline std::string BarDataReply() {
    return kOk +
           "BAR 29775\n\rELEVATION 27\n\rDEW POINT 56\n\rVIRTUAL TEMP 63\n\rC 29\n\rR 1001\n\rBARCAL 0\n\r"
           "GAIN 1533\n\rOFFSET 18110\n\r";
}

// A console that answers the wake-up and a few commands at once.
inline std::vector<TScriptReply> AwakeConsole(const std::string& w) {
    if (w == "\n")
        return {{"\n\r"}};
    if (w == "VER\n")
        return {{kOk + "May  1 2012\n\r"}};
    if (w == "BARDATA\n")
        return {{BarDataReply()}};
    return {};
}

struct TResult {
    PVpCommand Command;
    TVpComResultStatus Status;
    std::string Data;
};

class VpClientTest : public VirtualTimeTest {
public:
    VpClientTest() {
        auto transport = std::make_unique<TScriptComm>();
        // Taken before the move hands ownership to the client; valid only while the client keeps
        // the transport.
        comm = transport.get();
        comm->Console = AwakeConsole;
        client = std::make_unique<TVpClient>(std::move(transport), TCommKind::Serial);
        client->OnConnect = TNotifyEvent([this](void*) { ++ownerConnects; });
        client->OnDisconnect = TNotifyEvent([this](void*) { ++ownerDisconnects; });
        TBeep::Set([this]() { ++beeps; });
    }
    ~VpClientTest() override {
        client.reset();
        // The hook captures this fixture, so it must not stay set after it.
        TBeep::Set(nullptr);
    }
    void Data(TVpClient* sender, const TVpComCommandResult& r) {
        EXPECT_EQ(sender, client.get());
        results.push_back({r.Command, r.Status, r.Data});
    }
    TVpComDataEvent Handler() { return Bind<&VpClientTest::Data>(this); }
    // Waited writes are left out: the parting line feed of a disconnect is one and would otherwise
    // count as a wake-up.
    int Sent(const std::string& bytes) const {
        int n = 0;
        for (const auto& w : comm->Writes)
            n += w.Bytes == bytes && !w.Waited;
        return n;
    }
    std::vector<uint32_t> SendTicks(const std::string& bytes) const {
        std::vector<uint32_t> out;
        for (const auto& w : comm->Writes)
            if (w.Bytes == bytes && !w.Waited)
                out.push_back(w.Tick);
        return out;
    }

    TScriptComm* comm = nullptr;
    std::unique_ptr<TVpClient> client;
    std::vector<TResult> results;
    int ownerConnects = 0;
    int ownerDisconnects = 0;
    int beeps = 0;
};

} // namespace vpclient_test
