#include "uComm.h"

#include "uClock.h"
#include "uDiagnostic.h"
#include "uSharedTimer.h"
#include "uStrUtils.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// TCommPacket

TCommPacket::TCommPacket() = default;

TCommPacket::TCommPacket(const std::string& startText, const std::string& endText, int32_t length) {
    Init(startText, endText, length);
}

void TCommPacket::Init(const std::string& startText, const std::string& endText, int32_t length) {
    TMethodTrace trace("TCommPacket.Init(str,str,int)");
    if (endText.empty() && length < 1)
        TDiagnostic::Instance().PreConditionFailed("TCommPacket.Init(str,str,int)", 1);
    mStartText = startText;
    mEndText = endText;
    mLength = length < 0 ? 0 : length;
    Clear();
}

void TCommPacket::Clear() {
    mBuffer.clear();
    mStarted = mStartText.empty();
    mComplete = false;
}

std::string TCommPacket::GetData() const {
    return mStarted ? mStartText + mBuffer : mBuffer;
}

void TCommPacket::CheckComplete() {
    // Called after every byte taken once started, so an end text can only have
    // appeared at the tail of the buffer.
    const size_t e = mEndText.size();
    if (e != 0 && mBuffer.size() >= e &&
        std::memcmp(mBuffer.data() + mBuffer.size() - e, mEndText.data(), e) == 0) {
        mComplete = true;
        return;
    }
    if (mLength > 0 && static_cast<int64_t>(mBuffer.size()) >=
                           static_cast<int64_t>(mLength) - static_cast<int64_t>(mStartText.size()))
        mComplete = true;
}

void TCommPacket::Add(char byte) {
    if (mComplete)
        return;
    if (!mStarted) {
        // Simple restart: on a mismatch only the current byte is tried again as
        // a new beginning (the console never sends texts where this matters).
        const size_t n = mBuffer.size();
        if (n < mStartText.size() && byte == mStartText[n]) {
            mBuffer.push_back(byte);
        } else {
            mBuffer.clear();
            if (byte == mStartText[0])
                mBuffer.push_back(byte);
        }
        if (mBuffer.size() == mStartText.size()) {
            mStarted = true;
            mBuffer.clear();
        }
    } else {
        mBuffer.push_back(byte);
    }
    if (mStarted)
        CheckComplete();
}

size_t TCommPacket::AddStarted(const char* bytes, size_t count) {
    if (mComplete || !mStarted || count == 0)
        return 0;
    size_t take = count;
    if (mLength > 0) {
        const int64_t need = static_cast<int64_t>(mLength) - static_cast<int64_t>(mStartText.size()) -
                             static_cast<int64_t>(mBuffer.size());
        if (need <= 0) {
            CheckComplete();
            return 0;
        }
        take = std::min(take, static_cast<size_t>(need));
    }
    bool endFound = false;
    const size_t e = mEndText.size();
    if (e != 0) {
        // The first place where the end text closes, looking at the buffer's tail
        // and the new bytes as one sequence.
        const size_t bsz = mBuffer.size();
        const char last = mEndText[e - 1];
        auto at = [&](size_t j) { return j < bsz ? mBuffer[j] : bytes[j - bsz]; };
        size_t i = 0;
        while (i < take) {
            const void* hit = std::memchr(bytes + i, last, take - i);
            if (!hit)
                break;
            i = static_cast<size_t>(static_cast<const char*>(hit) - bytes);
            const size_t endIndex = bsz + i; // index of the candidate's last byte in the sequence
            if (endIndex + 1 >= e) {
                bool match = true;
                for (size_t t = 0; t + 1 < e && match; ++t)
                    match = at(endIndex + 1 - e + t) == mEndText[t];
                if (match) {
                    take = i + 1;
                    endFound = true;
                    break;
                }
            }
            ++i;
        }
    }
    mBuffer.append(bytes, take);
    if (endFound)
        mComplete = true;
    else
        CheckComplete();
    return take;
}

// ---------------------------------------------------------------------------
// TComm

TComm::TComm() : mAlive(std::make_shared<bool>(true)) {}

TComm::~TComm() {
    *mAlive = false;
    CancelWriteTimer();
    CancelReadTimer();
}

void TComm::AfterConnect(const std::string& errorText) {
    TMethodTrace trace("TComm.AfterConnect(str)");
    RxBuffer.clear();
    mAwaitingLate = false;
    mLateReplyMs = 0;
    mLateReplyTick = 0;
    if (OnConnect) {
        TCommStatusEvent handler = OnConnect;
        handler(this, errorText);
    }
}

void TComm::AfterDisconnect(const std::string& errorText) {
    TMethodTrace trace("TComm.AfterDisconnect(str)");
    Disconnecting = false;
    if (OnDisconnect) {
        TCommStatusEvent handler = OnDisconnect;
        handler(this, errorText);
    }
}

void TComm::ClearIO() {
    TMethodTrace trace("TComm.ClearIO");
    OnRead = TCommReadEvent();
    OnWrite = TCommStatusEvent();
    CancelIO();
    ClearBuffers();
}

void TComm::ClearBuffers() {
    TMethodTrace trace("TComm.ClearBuffers");
    ++mBuffersCleared;
    RxBuffer.clear();
    mUnreadDropped = 0;
}

void TComm::AddPktDef(const std::string& startText, const std::string& endText, int32_t length) {
    TMethodTrace trace("TComm.AddPktDef(str,str,int)");
    const auto index = static_cast<size_t>(mPktDefCount);
    if (index < mPktDefs.size())
        mPktDefs[index]->Init(startText, endText, length);
    else
        mPktDefs.push_back(std::make_unique<TCommPacket>(startText, endText, length));
    ++mPktDefCount;
}

void TComm::ApplyPackets() {
    TMethodTrace trace("TComm.ApplyPackets");
    MatchRxBuffer();
}

void TComm::MatchRxBuffer() {
    const char* p = RxBuffer.data();
    const size_t size = RxBuffer.size();
    size_t pos = 0;
    while (pos < size) {
        if (mMatchedPacket) {
            if (mMatchedPacket->Complete())
                break;
            // The claimed packet takes as many bytes as it needs in one step.
            pos += mMatchedPacket->AddStarted(p + pos, size - pos);
            if (!mMatchedPacket->Complete() && pos < size)
                break; // cannot happen: a packet that is not complete takes all it is given
            continue;
        }
        const char byte = p[pos++];
        for (int32_t i = 0; i < mPktDefCount; ++i) {
            TCommPacket* def = mPktDefs[static_cast<size_t>(i)].get();
            def->Add(byte);
            if (def->Started()) {
                mMatchedPacket = def;
                // The other definitions forget the part of their start they had seen:
                // those bytes now belong to this packet, and a start finished later
                // from them would join bytes that never followed each other.
                for (int32_t j = 0; j < mPktDefCount; ++j)
                    if (j != i)
                        mPktDefs[static_cast<size_t>(j)]->Clear();
                break;
            }
        }
    }
    // Only the bytes taken leave the buffer; what follows the completing byte
    // belongs to the next packet.
    RxBuffer.erase(0, pos);
}

void TComm::ClearMatchedPacket() {
    TMethodTrace trace("TComm.ClearMatchedPacket");
    if (mMatchedPacket)
        mMatchedPacket->Clear();
    mMatchedPacket = nullptr;
}

bool TComm::CheckWritePre(const char* where) {
    if (!GetIsConnected()) {
        TDiagnostic::Instance().PreConditionFailed(where, 1);
        return false;
    }
    if (mWriting) {
        TDiagnostic::Instance().PreConditionFailed(where, 2);
        return false;
    }
    return true;
}

bool TComm::CheckReadPre(const char* where) {
    if (!GetIsConnected()) {
        TDiagnostic::Instance().PreConditionFailed(where, 1);
        return false;
    }
    if (mReading) {
        TDiagnostic::Instance().PreConditionFailed(where, 2);
        return false;
    }
    return true;
}

void TComm::BeginWrite(uint32_t timeoutMs) {
    CancelWriteTimer();
    mWriting = true;
    mWriteTimer =
        TSharedTimer::Instance().AddTimer(this, timeoutMs, true, Bind<&TComm::WriteTimerFired>(this));
}

void TComm::WriteFinished(const std::string& errorText) {
    TMethodTrace trace("TComm.WriteFinished(str)");
    if (!mWriting)
        return;
    mWriting = false;
    CancelWriteTimer();
    if (OnWrite) {
        TCommStatusEvent handler = OnWrite;
        handler(this, errorText);
    }
}

void TComm::WriteTimerFired(void*) {
    TMethodTrace trace("TComm.WriteTimerFired(obj)");
    mWriteTimer = nullptr; // a fired one-shot registration is gone
    if (!mWriting)
        return;
    AbortWrite();
    mWriting = false;
    if (OnWrite) {
        TCommStatusEvent handler = OnWrite;
        handler(this, kCommTimedOut);
    }
}

void TComm::BeginRead(uint32_t timeoutMs) {
    mReading = true;
    mReadBytesSeen = 0;
    ++mReadGeneration;
    mReadTimeout = timeoutMs;
    // The time-out of the read before, still registered (a LOOP stream reads packet after
    // packet), is started anew rather than removed and made again.
    TSharedTimer& timers = TSharedTimer::Instance();
    if (mReadTimer && timers.Contains(mReadTimer)) {
        timers.RenewTimer(mReadTimer, timeoutMs);
        return;
    }
    mReadTimer = timers.AddTimer(this, timeoutMs, true, Bind<&TComm::ReadTimerFired>(this));
}

void TComm::ReadArrived(std::string_view bytes, const std::string& errorText) {
    TMethodTrace trace("TComm.ReadArrived(str,str)");
    // A large burst is taken in slices, so that removing each packet from the
    // front of the buffer never moves more than a slice's worth of bytes.
    constexpr size_t kSlice = 8192;
    std::string error = errorText;
    const std::shared_ptr<bool> alive = mAlive;
    if (mAwaitingLate && !bytes.empty() && !mReading) {
        // Bytes nobody asked for, after a read timed out: a reply that came late.
        // (A read that waits takes what comes as its own, even the late reply to
        // an earlier attempt; the reply to its own request then comes unasked.)
        mAwaitingLate = false;
        const uint32_t now = TRuntime::Clock().TickCount();
        const uint32_t late = now - mTimedOutTick;
        if (late <= kLateReplyWindowMs) {
            mLateReplyMs = std::max(mLateReplyMs, late);
            mLateReplyTick = now;
        }
    }
    if (mReading)
        mReadBytesSeen += bytes.size();
    size_t pos = 0;
    for (;;) {
        const size_t n = mReading ? std::min(kSlice, bytes.size() - pos) : bytes.size() - pos;
        if (mReading || RxBuffer.size() + n <= kCommMaxUnreadBytes) {
            RxBuffer.append(bytes.data() + pos, n);
            if (RxBuffer.size() < kCommMaxUnreadBytes)
                mUnreadDropped = 0;
        } else {
            // Nobody asked for these: the oldest stay (they are the start of
            // whatever the next read may be waiting for), the rest are dropped.
            const size_t kept =
                RxBuffer.size() < kCommMaxUnreadBytes ? kCommMaxUnreadBytes - RxBuffer.size() : 0;
            RxBuffer.append(bytes.data() + pos, kept);
            if (mUnreadDropped == 0)
                TDiagnostic::Instance().Notify(
                    TDiagnosticLevel::Warning,
                    Format("Console link: %zu received bytes dropped, more than %zu arrived while no reply "
                           "was awaited",
                           n - kept, kCommMaxUnreadBytes));
            mUnreadDropped += n - kept;
        }
        pos += n;
        const bool last = pos == bytes.size();
        const uint64_t cleared = mBuffersCleared;
        while (mReading) {
            MatchRxBuffer();
            const bool complete = mMatchedPacket && mMatchedPacket->Complete();
            if (!complete && (error.empty() || !last))
                break; // wait for more
            const bool goOn = FinishRead(error);
            if (!*alive)
                return;
            error.clear(); // the next packet is matched from the bytes already here
            if (!goOn)
                break;
        }
        if (last)
            return;
        // A handler that emptied the buffers dropped what had arrived, the rest
        // of this burst included.
        if (mBuffersCleared != cleared)
            return;
    }
}

void TComm::ReadFailed(const std::string& errorText) {
    TMethodTrace trace("TComm.ReadFailed(str)");
    if (!mReading)
        return;
    if (FinishRead(errorText))
        ReadArrived(std::string_view());
}

void TComm::ReadTimerFired(void*) {
    TMethodTrace trace("TComm.ReadTimerFired(obj)");
    mReadTimer = nullptr;
    if (!mReading)
        return;
    const uint32_t now = TRuntime::Clock().TickCount();
    const std::shared_ptr<bool> alive = mAlive;
    const bool more = FinishRead(kCommTimedOut);
    if (!*alive)
        return;
    if (!mReading) { // the read ended there (it was not taken up again)
        mAwaitingLate = true;
        mTimedOutTick = now;
    }
    if (more)
        ReadArrived(std::string_view());
}

bool TComm::FinishRead(const std::string& errorText) {
    uint32_t timeout = mReadTimeout;
    // The time-out stays registered while the handler runs (it does nothing once the read
    // is over), so that a read taken up again renews it instead of making a new one.
    mReading = false;
    const uint64_t generation = ++mReadGeneration;
    const std::string data =
        mMatchedPacket && mMatchedPacket->Started() ? mMatchedPacket->GetData() : std::string();
    bool keepReading = false;
    const std::shared_ptr<bool> alive = mAlive;
    if (OnRead) {
        // A copy: the handler may replace OnRead while it runs.
        TCommReadEvent handler = OnRead;
        handler(this, data, errorText, keepReading, timeout);
    }
    if (!*alive)
        return false; // the transport is gone
    if (generation != mReadGeneration)
        return false; // the handler cleared the read or started anew, with a time-out of its own
    ClearMatchedPacket();
    if (keepReading) {
        BeginRead(timeout);
        return !RxBuffer.empty();
    }
    CancelReadTimer();
    ClearPktDefs();
    return false;
}

void TComm::CancelIO() {
    mWriting = false;
    mReading = false;
    ++mReadGeneration;
    CancelWriteTimer();
    CancelReadTimer();
    ClearMatchedPacket();
}

void TComm::CancelWriteTimer() {
    if (mWriteTimer) {
        TSharedTimer::Instance().RemoveTimer(mWriteTimer);
        mWriteTimer = nullptr;
    }
}

void TComm::CancelReadTimer() {
    if (mReadTimer) {
        TSharedTimer::Instance().RemoveTimer(mReadTimer);
        mReadTimer = nullptr;
    }
}
