// A transport with no port behind it: the test hands it the bytes that
// "arrive" and completes writes by hand. It exercises the shared read and write
// bookkeeping of TComm exactly as the real transports use it.
#pragma once

#include "uComm.h"

#include <string>
#include <vector>

class TLinkTestComm : public TComm {
public:
    bool Open = true;
    std::vector<std::string> Written;

    bool GetIsConnected() override { return Open && !Disconnecting; }
    void Connect() override {
        Open = true;
        AfterConnect("");
    }
    void Disconnect() override {
        ClearIO();
        Open = false;
        AfterDisconnect("");
    }
    void WriteString(const std::string& bytes, uint32_t timeoutMs) override {
        if (!CheckWritePre("TLinkTestComm.WriteString(str,card)"))
            return;
        BeginWrite(timeoutMs);
        Written.push_back(bytes);
    }
    void WriteStringWait(const std::string& bytes, uint32_t) override { Written.push_back(bytes); }
    void ReadString(uint32_t timeoutMs) override {
        if (!CheckReadPre("TLinkTestComm.ReadString(card)"))
            return;
        BeginRead(timeoutMs);
        ReadArrived(std::string_view());
    }
    bool ReadStringWait(std::string&, int32_t, uint32_t) override { return false; }

    // The far end's side.
    void Arrive(std::string_view bytes) { ReadArrived(bytes); }
    void FetchFails(const std::string& error) { ReadArrived(std::string_view(), error); }
    void WriteLeft() { WriteFinished(""); }
};
