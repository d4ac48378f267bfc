// A transport with a scripted far end: every write is recorded with its tick,
// completes 1 ms later (unless the test makes it hang or fail), and is answered
// by the test's Console function with reply pieces delivered after a delay,
// all through the shared timer so that time-outs race as on a real link.
#pragma once

#include "uComm.h"
#include "uSharedTimer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TScriptReply {
    std::string Bytes;
    uint32_t DelayMs = 5; // after the write completed
};

class TScriptComm : public TComm {
public:
    explicit TScriptComm(std::string portName = "COM1", bool asyncConnect = false)
        : mAsyncConnect(asyncConnect) {
        PortName = std::move(portName);
    }
    ~TScriptComm() override { TSharedTimer::Instance().RemoveTimers(&mToken); }

    // The far end: the bytes of one write -> what it answers.
    std::function<std::vector<TScriptReply>(const std::string& written)> Console;
    std::string WriteError;  // a write fails with this text (empty: writes work)
    bool WriteHangs = false; // writes never complete
    bool ConnectFails = false;
    std::string ConnectError; // text of a failed connect
    // Bytes are handed over as they come, also while no read waits, as the socket
    // and serial transports do (otherwise they wait at the port for the next read).
    bool TakesBytesOutsideReads = false;

    struct TWrite {
        std::string Bytes;
        uint32_t Tick;
        bool Waited; // WriteStringWait
    };
    std::vector<TWrite> Writes;
    int Connects = 0;
    int Disconnects = 0;

    std::vector<std::string> Written() const {
        std::vector<std::string> out;
        for (const auto& w : Writes)
            out.push_back(w.Bytes);
        return out;
    }

    bool GetIsConnected() override { return mOpen && !Disconnecting; }
    void Connect() override {
        ++Connects;
        if (mOpen) {
            AfterConnect("");
            return;
        }
        auto finish = [this]() {
            mOpen = !ConnectFails;
            AfterConnect(ConnectFails ? ConnectError : "");
        };
        if (mAsyncConnect)
            After(10, finish);
        else
            finish();
    }
    void Disconnect() override {
        ++Disconnects;
        if (!mOpen) {
            AfterDisconnect("");
            return;
        }
        Disconnecting = true;
        ClearIO();
        mOpen = false;
        TSharedTimer::Instance().RemoveTimers(&mToken);
        AfterDisconnect("");
    }
    // The far end closes the link on its own.
    void Drop() {
        mOpen = false;
        AfterDisconnect("");
    }
    void ClearBuffers() override {
        TComm::ClearBuffers();
        mWaiting.clear();
    }
    void WriteString(const std::string& bytes, uint32_t timeoutMs) override {
        if (!CheckWritePre("TScriptComm.WriteString(str,card)"))
            return;
        BeginWrite(timeoutMs);
        Writes.push_back({bytes, TRuntime::Clock().TickCount(), false});
        if (WriteHangs)
            return;
        const uint64_t generation = ++mWriteGeneration;
        After(1, [this, bytes, generation]() {
            if (generation != mWriteGeneration || !Writing())
                return;
            WriteFinished(WriteError);
            if (WriteError.empty())
                Answer(bytes);
        });
    }
    void WriteStringWait(const std::string& bytes, uint32_t) override {
        if (!CheckWritePre("TScriptComm.WriteStringWait(str,card)"))
            return;
        Writes.push_back({bytes, TRuntime::Clock().TickCount(), true});
    }
    void ReadString(uint32_t timeoutMs) override {
        if (!CheckReadPre("TScriptComm.ReadString(card)"))
            return;
        BeginRead(timeoutMs);
        std::string waiting;
        waiting.swap(mWaiting);
        ReadArrived(waiting);
    }
    bool ReadStringWait(std::string&, int32_t, uint32_t) override { return false; }

    // Bytes reach the port now (outside a read they wait there).
    void Arrive(const std::string& bytes) {
        if (!mOpen)
            return;
        if (Reading() || TakesBytesOutsideReads)
            ReadArrived(bytes);
        else
            mWaiting += bytes;
    }
    // As if the read timer went off now, whatever its interval.
    void ForceTimeOut() { ReadFailed(kCommTimedOut); }
    // Far-end bytes at a time to come.
    void ArriveAfter(uint32_t ms, const std::string& bytes) {
        After(ms, [this, bytes]() { Arrive(bytes); });
    }

private:
    void Answer(const std::string& written) {
        if (!Console)
            return;
        for (const auto& r : Console(written))
            ArriveAfter(r.DelayMs, r.Bytes);
    }
    void After(uint32_t ms, std::function<void()> fn) {
        auto holder = std::make_shared<std::function<void()>>(std::move(fn));
        TSharedTimer::Instance().AddTimer(&mToken, ms, true, TNotifyEvent([holder](void*) { (*holder)(); }));
    }

    bool mAsyncConnect;
    bool mOpen = false;
    std::string mWaiting;
    uint64_t mWriteGeneration = 0;
    int mToken = 0; // owner of this far end's timers
};
