/*
 * Turns calls for console commands into request records and puts them on the client's queue. The
 * convenience overloads, RequestSetTime and RequestEepromWrite each fill a TVpComCommandRequest
 * and hand it to the overload that takes a whole record. That one drops the request when there is
 * no connection, adjusts the retry count, refuses a stream that would sit next to its own repeat,
 * queues the rest at the front or back, and then calls ScheduleQueue. TVpRequestQueue checks each
 * index it is given and reports a bad one instead of throwing.
 */
#include "uVpClient.h"

#include "uFormatSettings.h"
#include "uNumUtils.h"
#include "uStrUtils.h"
#include "uVpSetupCommands.h"

// The console client's queue of requests, and the calls that put a request on it.

namespace {

// Commands are recognised by comparing row addresses, so these must point at the table's own rows;
// a copy of a row would never match.
const PVpCommand kWakeUp = VpCmd(vcWakeUp);
const PVpCommand kLoop = VpCmd(vcLoop);
const PVpCommand kSetTime = VpCmd(vcSetTime);
const PVpCommand kEEBwr = VpCmd(vcEEBwr);
const PVpCommand kLps = &VpLpsCommand;

// Compares pointers without reading through them, so a null command is simply not a stream.
bool IsStream(PVpCommand c) {
    return c == kLoop || c == kLps;
}

} // namespace

// ---------------------------------------------------------------------------
// TVpRequestQueue

TVpRequestQueue::~TVpRequestQueue() {
    TMethodTrace trace("TVpRequestQueue.Destroy");
}

// The request must not refer to an element of this queue, because reserve may move the storage
// before the copy is made.
void TVpRequestQueue::Add(const TVpComCommandRequest& request) {
    TMethodTrace trace("TVpRequestQueue.Add(rec)");
    if (mItems.size() == mItems.capacity())
        mItems.reserve(mItems.size() + 10);
    mItems.push_back(request);
}

void TVpRequestQueue::Insert(const TVpComCommandRequest& request, int32_t index) {
    TMethodTrace trace("TVpRequestQueue.Insert(rec,int)");
    // An index equal to Count() is valid here and appends; anything beyond is reported and the
    // request is not stored.
    if (index < 0 || index > Count()) {
        TDiagnostic::Instance().PreConditionFailed("TVpRequestQueue.Insert(rec,int)", 1);
        return;
    }
    if (mItems.size() == mItems.capacity())
        mItems.reserve(mItems.size() + 10);
    mItems.insert(mItems.begin() + index, request);
}

TVpComCommandRequest TVpRequestQueue::Extract(int32_t index) {
    TMethodTrace trace("TVpRequestQueue.Extract(int)");
    // Unlike Insert, Count() itself is out of range, so an empty queue refuses every index and the
    // caller gets a default record.
    if (index < 0 || index >= Count()) {
        TDiagnostic::Instance().PreConditionFailed("TVpRequestQueue.Extract(int)", 1);
        return {};
    }
    // The record is moved out before erase shifts the later ones down by one place.
    TVpComCommandRequest r = std::move(mItems[static_cast<size_t>(index)]);
    mItems.erase(mItems.begin() + index);
    return r;
}

TVpComCommandRequest TVpRequestQueue::GetCommand(int32_t index) const {
    TMethodTrace trace("TVpRequestQueue.GetCommand(int)");
    if (index < 0 || index >= Count()) {
        TDiagnostic::Instance().PreConditionFailed("TVpRequestQueue.GetCommand(int)", 1);
        return {};
    }
    return mItems[static_cast<size_t>(index)];
}

void TVpRequestQueue::Clear() {
    TMethodTrace trace("TVpRequestQueue.Clear");
    mItems.clear();
    // clear() alone keeps the capacity; this asks the vector to give the memory back too.
    mItems.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// Requests

void TVpClient::RequestCommand(PVpCommand command, int32_t retries) {
    TMethodTrace trace("TVpClient.RequestCommand(PVpCommand,int)");
    TVpComCommandRequest r;
    r.Command = command;
    r.Retries = retries;
    RequestCommand(r, false);
}

void TVpClient::RequestCommand(PVpCommand command, TVpComDataEvent onData, int32_t retries) {
    TMethodTrace trace("TVpClient.RequestCommand(PVpCommand,TVpComDataEvent,int)");
    TVpComCommandRequest r;
    r.Command = command;
    r.OnData = std::move(onData);
    r.Retries = retries;
    RequestCommand(r, false);
}

void TVpClient::RequestCommand(PVpCommand command, const std::string& args, TVpComDataEvent onData,
                               int32_t retries) {
    TMethodTrace trace("TVpClient.RequestCommand(PVpCommand,str,TVpComDataEvent,int)");
    TVpComCommandRequest r;
    r.Command = command;
    r.Args = args;
    r.OnData = std::move(onData);
    r.Retries = retries;
    RequestCommand(r, false);
}

std::string TVpClient::EncodeSetTime(TDateTime dateTime) {
    TMethodTrace trace("TVpClient.EncodeSetTime(dateTime)");
    // Milliseconds are dropped.
    const TDateTimeFields t = DecodeDateTime(dateTime);
    std::string out;
    // One raw byte per field, seconds first: 5 March 2024 14:07:30 becomes 30, 7, 14, 5, 3, 124.
    out.push_back(static_cast<char>(t.Second));
    out.push_back(static_cast<char>(t.Minute));
    out.push_back(static_cast<char>(t.Hour));
    out.push_back(static_cast<char>(t.Day));
    out.push_back(static_cast<char>(t.Month));
    // Counting from 1900 lets the years 1900 to 2155 fit in one byte.
    out.push_back(static_cast<char>(t.Year - 1900));
    return out;
}

void TVpClient::RequestSetTime(TDateTime dateTime, TVpComDataEvent onData, int32_t retries) {
    TMethodTrace trace("TVpClient.RequestSetTime(dateTime,TVpComDataEvent,int)");
    RequestCommand(kSetTime, AppendCRC(EncodeSetTime(dateTime)), std::move(onData), retries);
}

void TVpClient::RequestEepromWrite(uint16_t address, const std::string& data, TVpComDataEvent onData,
                                   int32_t retries, bool atFront) {
    TVpComCommandRequest r;
    r.Command = kEEBwr;
    // Address and size are hexadecimal, padded to three digits: one byte at 0x2B gives " 02B 001".
    // The size counts the data alone, without the CRC that AppendCRC adds to Block.
    r.Args = Format(" %03X %03X", address, static_cast<unsigned>(data.size()));
    r.Block = AppendCRC(data);
    r.OnData = std::move(onData);
    r.Retries = retries;
    RequestCommand(r, atFront);
}

void TVpClient::RequestCommand(const TVpComCommandRequest& request, bool atFront) {
    TMethodTrace trace("TVpClient.RequestCommand(TVpComCommandRequest,bool)");
    // Without a connection the request is dropped silently; this method does not call its OnData.
    if (!GetIsConnected())
        return;
    TVpComCommandRequest r = request;
    if (r.Retries == 0)
        r.Retries = -1;
    // A request may carry no command, so the log text falls back to "?".
    const std::string desc(r.Command ? r.Command->Description : std::string_view("?"));
    // This case is only logged: the request matches the current command, yet it still goes on to
    // the queue.
    if (Queue->Count() == 0 && r.Command != nullptr && r.Command == Current.Command &&
        (IsStream(r.Command) || r.Command == kWakeUp))
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Debug,
                                       Format("%s: Redundant %s command", Name.c_str(), desc.c_str()));
    // Only the record that would become the direct neighbour is compared. With LOOP then SETTIME
    // queued, another LOOP with equal arguments is dropped at the front but accepted at the back.
    // The Count() test also keeps the index from becoming -1.
    if (IsStream(r.Command) && Queue->Count() > 0) {
        const TVpComCommandRequest neighbour = Queue->GetCommand(atFront ? 0 : Queue->Count() - 1);
        // The same stream again; a short stream asked for another reason (a read-back) is no repeat.
        if (neighbour.Command == r.Command && neighbour.Args == r.Args) {
            TDiagnostic::Instance().Notify(
                TDiagnosticLevel::Debug,
                Format("%s: Redundant %s command in queue", Name.c_str(), desc.c_str()));
            // The dropped request takes its own OnData with it; the queued one keeps the handler
            // it came with.
            return;
        }
    }
    if (atFront)
        Queue->Insert(r, 0);
    else
        Queue->Add(r);
    ScheduleQueue();
}
