// The byte transport to the console, as everything above the link sees it:
// connect and disconnect with events, one asynchronous write with a completion
// event and a time-out, and one asynchronous read that is satisfied not by a
// byte count but by an expected packet (start text, end text, length).
//
// A reader declares the packets it expects (AddPktDef) and starts a read; the
// transport appends every byte that arrives to RxBuffer and runs ApplyPackets.
// The first definition whose start text shows up claims the following bytes
// until it is complete; then OnRead receives that packet's data. The reader may
// keep reading (multi-line replies, the LOOP stream) and change the time-out.
// Failures never raise: they arrive as error texts, "Timed out" being reserved
// for expired time-outs.
//
// Concrete transports (serial, TCP, the in-process simulator) implement the
// abstract operations. The read and write bookkeeping every transport needs
// (timers, finishing a read, keep-reading, leftovers) lives here in the
// protected "transport side" so that each transport only moves bytes.
//
// Everything runs on the main thread.
#pragma once

#include "uEvent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TComm;
struct TSharedTimerListener;

// (Sender, ErrorText): an empty text means success.
using TCommStatusEvent = TEvent<TComm*, const std::string&>;
// (Sender, Data, ErrorText, KeepReading, Timeout). The transport sets KeepReading
// to false and Timeout to the time-out of the read in progress before the call;
// the handler may set KeepReading to receive another packet, with a new Timeout.
using TCommReadEvent = TEvent<TComm*, const std::string&, const std::string&, bool&, uint32_t&>;

// The one error text that means "the time-out expired"; callers compare with it.
inline constexpr const char* kCommTimedOut = "Timed out";
// Bytes kept in RxBuffer while no read is in progress. Enough for the longest
// reply the console sends in one piece (an archive page of 267 bytes) many times
// over; a far end that talks without being asked cannot grow the buffer further.
inline constexpr size_t kCommMaxUnreadBytes = 4096;

// How a packet is declared: start text, end text, total length (start included).
struct TCommPktDef {
    std::string StartText;
    std::string EndText;
    int32_t Length = 0;
};

// One expected packet and its matching state.
class TCommPacket {
public:
    TCommPacket();
    TCommPacket(const std::string& startText, const std::string& endText, int32_t length);

    // Stores the definition (a negative length becomes 0) and resets the state.
    // A definition with neither end text nor a positive length can never complete;
    // it is reported and stored anyway.
    void Init(const std::string& startText, const std::string& endText, int32_t length);
    // Feeds one byte.
    void Add(char byte);
    // Feeds bytes to a packet whose start has been seen; takes only what the
    // packet needs and returns how many bytes it took (the packet is then
    // complete, or every byte was taken). Same result as Add byte by byte.
    size_t AddStarted(const char* bytes, size_t count);
    // Forgets what was matched; the definition stays.
    void Clear();
    // StartText + Buffer once started, else the part of the start matched so far.
    std::string GetData() const;

    const std::string& StartText() const { return mStartText; }
    const std::string& EndText() const { return mEndText; }
    int32_t Length() const { return mLength; }
    const std::string& Buffer() const { return mBuffer; }
    bool Started() const { return mStarted; }
    bool Complete() const { return mComplete; }

private:
    void CheckComplete();

    std::string mStartText;
    std::string mEndText;
    int32_t mLength = 0;
    std::string mBuffer;
    bool mStarted = true;
    bool mComplete = false;
};

class TComm {
public:
    TComm();
    // A concrete transport closes its link in its own destructor (while its port
    // or socket still exists); here only the definitions and timers are freed.
    virtual ~TComm();
    TComm(const TComm&) = delete;
    TComm& operator=(const TComm&) = delete;

    // --- the contract -------------------------------------------------------
    // True while the link is open and not being disconnected.
    virtual bool GetIsConnected() = 0;
    // Transports call these when a connect attempt or a close has ended.
    virtual void AfterConnect(const std::string& errorText);
    virtual void AfterDisconnect(const std::string& errorText);
    // Start opening / closing; the outcome arrives through AfterConnect / AfterDisconnect.
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    // Detaches OnRead and OnWrite, ends any write or read in progress without
    // calling their events, cancels their timers and empties the buffers.
    virtual void ClearIO();
    // Empties RxBuffer (transports also drop what waits at the port).
    virtual void ClearBuffers();
    // Asynchronous write: OnWrite reports "", "Timed out" or a failure text.
    virtual void WriteString(const std::string& bytes, uint32_t timeoutMs) = 0;
    // Writes and waits at most timeoutMs for the bytes to leave; reports nothing.
    virtual void WriteStringWait(const std::string& bytes, uint32_t timeoutMs) = 0;
    // Asynchronous read against the active packet definitions.
    virtual void ReadString(uint32_t timeoutMs) = 0;
    // Synchronous read of a count of bytes (nothing in the program uses it).
    virtual bool ReadStringWait(std::string& text, int32_t count, uint32_t timeoutMs) = 0;

    bool IsConnected() { return GetIsConnected(); }
    // The longest time seen since the link was made between a read's time-out and
    // the next bytes that came while no read waited: how late a console or a
    // network answers (0 when no reply came late), and when that was last seen.
    // Bytes more than kLateReplyWindowMs after the time-out count as no reply.
    static constexpr uint32_t kLateReplyWindowMs = 60000;
    uint32_t LateReplyMs() const { return mLateReplyMs; }
    uint32_t LateReplyTick() const { return mLateReplyTick; }
    // The bytes that arrived during the last read, matched or not: a read that timed out
    // with some is one the far end answered, only not as awaited (a refusal, say).
    size_t ReadBytesSeen() const { return mReadBytesSeen; }

    // --- packet definitions -------------------------------------------------
    void ClearPktDefs() { mPktDefCount = 0; }
    void AddPktDef(const std::string& startText, const std::string& endText, int32_t length);
    void AddPktDef(const TCommPktDef& def) { AddPktDef(def.StartText, def.EndText, def.Length); }
    // Feeds RxBuffer through the definitions until the matched packet is complete
    // or the buffer is used up; bytes after the completing byte stay in RxBuffer.
    void ApplyPackets();
    // Clears the matched packet and forgets it.
    void ClearMatchedPacket();

    int32_t PktDefCount() const { return mPktDefCount; }
    TCommPacket* PktDef(int32_t index) const { return mPktDefs[static_cast<size_t>(index)].get(); }
    TCommPacket* MatchedPacket() const { return mMatchedPacket; }

    // Whether a write or a read is in progress.
    bool Writing() const { return mWriting; }
    bool Reading() const { return mReading; }

    // --- data ---------------------------------------------------------------
    int32_t PortNumber = 0;     // COM port number (serial) or TCP port
    bool Disconnecting = false; // a transport-initiated disconnect is under way
    std::string RxBuffer;       // received, not yet consumed by packet matching
    TCommStatusEvent OnConnect;
    TCommStatusEvent OnDisconnect;
    TCommStatusEvent OnWrite;
    TCommReadEvent OnRead;
    std::string PortName; // for log messages

protected:
    // --- the transport side: shared bookkeeping of writes and reads ---------
    // A transport implements the contract with these, for example:
    //   WriteString: if (!CheckWritePre("TMyComm.WriteString(str,card)")) return;
    //                BeginWrite(timeout); hand the bytes over; on a failure to
    //                hand over, WriteFinished(message).
    //   bytes have left the port / socket:      WriteFinished("");
    //   ReadString:  if (!CheckReadPre("TMyComm.ReadString(card)")) return;
    //                BeginRead(timeout); ReadArrived(bytes already waiting);
    //   bytes arrive:                           ReadArrived(bytes);
    //   fetching them fails:                    ReadArrived({}, message);
    //   the link drops while reading:           ReadFailed(message);
    //   Connect / Disconnect end:               AfterConnect / AfterDisconnect(text).
    // Time-outs ("Timed out"), KeepReading, leftovers and the order of events
    // are handled here. ClearIO cancels both operations and their timers.
    // Checks the preconditions of a write or read (1: connected, 2: none of the
    // same kind in progress) and reports a failed one under the caller's trace
    // name ("TCommQtSocket.ReadString(card)"); true when both hold.
    bool CheckWritePre(const char* where);
    bool CheckReadPre(const char* where);

    // Marks a write in progress and starts its one-shot timer.
    void BeginWrite(uint32_t timeoutMs);
    // The transport's "bytes have left" or failure: ends the write and calls OnWrite.
    void WriteFinished(const std::string& errorText);
    // Called when the write timer expires, before OnWrite gets "Timed out":
    // abort the pending write at the port. Default: nothing.
    virtual void AbortWrite() {}

    // Marks a read in progress and starts its one-shot timer. A transport then
    // passes the bytes already waiting (if any) to ReadArrived.
    void BeginRead(uint32_t timeoutMs);
    // Bytes arrived (or a fetch failed, errorText not empty): appends them to
    // RxBuffer and, while a read is in progress, matches and finishes the read
    // when a packet is complete or the fetch failed; with KeepReading, goes on
    // with the bytes left. Outside a read the bytes just wait in RxBuffer.
    void ReadArrived(std::string_view bytes, const std::string& errorText = std::string());
    // Ends a read in progress with an error text and the matched data (as the
    // time-out does).
    void ReadFailed(const std::string& errorText);
    // Ends both operations without events and cancels their timers.
    void CancelIO();

    uint32_t ReadTimeout() const { return mReadTimeout; }

private:
    void WriteTimerFired(void* sender);
    void ReadTimerFired(void* sender);
    void CancelWriteTimer();
    void CancelReadTimer();
    // Finishes the read in progress with the matched data and an error text,
    // then either goes on reading or ends the read. Returns true when the read
    // goes on and bytes are left in RxBuffer to be matched.
    bool FinishRead(const std::string& errorText);
    // ApplyPackets without its trace, for the read loop.
    void MatchRxBuffer();

    std::vector<std::unique_ptr<TCommPacket>> mPktDefs;
    int32_t mPktDefCount = 0;
    TCommPacket* mMatchedPacket = nullptr;

    bool mWriting = false;
    bool mReading = false;
    uint32_t mReadTimeout = 0;
    TSharedTimerListener* mWriteTimer = nullptr;
    TSharedTimerListener* mReadTimer = nullptr;
    // Bumped whenever a read starts or is cancelled, so a read event that
    // returns after its handler started something new leaves that alone.
    uint64_t mReadGeneration = 0;
    // Bumped by ClearBuffers.
    uint64_t mBuffersCleared = 0;
    // Bytes dropped since RxBuffer last had room; logged once per such run.
    size_t mUnreadDropped = 0;
    // Lets an event tell whether its handler destroyed the transport.
    std::shared_ptr<bool> mAlive;
    // A read timed out at this tick and no bytes have come since.
    bool mAwaitingLate = false;
    uint32_t mTimedOutTick = 0;
    size_t mReadBytesSeen = 0;
    uint32_t mLateReplyMs = 0;
    uint32_t mLateReplyTick = 0;
};
