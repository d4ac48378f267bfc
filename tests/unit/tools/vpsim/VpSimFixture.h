// A simulated console on a virtual clock, with everything it sends collected.
#pragma once

#include "VirtualTime.h"
#include "uNumUtils.h"
#include "uVpSimConsole.h"

#include <string>
#include <vector>

class VpSimTest : public VirtualTimeTest {
protected:
    explicit VpSimTest(TVpSimOptions options = TVpSimOptions()) : console(options) {
        console.SetOutput([this](const std::string& bytes) {
            out += bytes;
            pieces.push_back(bytes);
        });
        console.SetDropHandler([this]() { ++drops; });
        console.Connected();
    }

    // Sends bytes and returns what the console answered within the next ms.
    std::string Send(const std::string& bytes, uint64_t ms = 50) {
        out.clear();
        pieces.clear();
        console.Receive(bytes);
        clock.Advance(ms);
        return out;
    }

    // Wakes the console and clears what that produced.
    void Wake() {
        Send("\n");
        out.clear();
        pieces.clear();
    }

    // The 99-byte packets in a run of LOOP output that follows an ACK.
    static std::vector<std::string> Packets(const std::string& bytes) {
        std::vector<std::string> packets;
        size_t at = bytes.find("LOO");
        while (at != std::string::npos && at + 99 <= bytes.size()) {
            packets.push_back(bytes.substr(at, 99));
            at = bytes.find("LOO", at + 99);
        }
        return packets;
    }

    static bool CrcOk(const std::string& block) {
        return TNumUtils::CheckCRC(block, 1, static_cast<int>(block.size()));
    }

    TVpSimConsole console;
    std::string out;
    std::vector<std::string> pieces;
    int drops = 0;
};
