#include "uVpClient.h"

#include "uFormatSettings.h"
#include "uNumUtils.h"
#include "uStrUtils.h"
#include "uTranslate.h"
#include "uVpSetupCommands.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

namespace {

const PVpCommand kWakeUp = VpCmd(vcWakeUp);
const PVpCommand kLoop = VpCmd(vcLoop);
const PVpCommand kSetTime = VpCmd(vcSetTime);
const PVpCommand kEEBrd = VpCmd(vcEEBrd);
const PVpCommand kDmpAft = VpCmd(vcDmpAft);
const PVpCommand kEEBwr = VpCmd(vcEEBwr);
const PVpCommand kLps = &VpLpsCommand;
// The console's answer to an EEBWR block with a bad CRC.
const std::string kCancel(1, '\x18');

bool IsStream(PVpCommand c) {
    return c == kLoop || c == kLps;
}

// Only the exact time-out text counts as TimedOut; any other error text becomes Failed.
TVpComResultStatus FailureStatus(const std::string& errorText) {
    return errorText == kCommTimedOut ? TVpComResultStatus::TimedOut : TVpComResultStatus::Failed;
}

} // namespace

// LastResponseTick and LastPacketTick use 0 for "nothing yet", so a real tick of 0 is stored as 1,
// at the cost of one millisecond.
uint32_t TVpClient::TickStamp(uint32_t tick) {
    return tick == 0 ? 1 : tick;
}

// ---------------------------------------------------------------------------
// TVpClient: construction and the link

TVpClient::TVpClient(int32_t portNumber, int32_t baudRate, bool hardwareFlow)
    : TVpComBase(portNumber, baudRate, hardwareFlow) {
    TMethodTrace trace("TVpClient.Create(int,int,bool)");
    InitClient();
}

TVpClient::TVpClient(const std::string& address, int32_t port) : TVpComBase(address, port) {
    TMethodTrace trace("TVpClient.Create(str,int)");
    InitClient();
}

TVpClient::TVpClient(const TCommSettings& settings) : TVpComBase(settings) {
    TMethodTrace trace("TVpClient.Create(rec)");
    InitClient();
}

TVpClient::TVpClient(std::unique_ptr<TComm> comm, TCommKind kind) : TVpComBase(std::move(comm), kind) {
    TMethodTrace trace("TVpClient.Create(obj,int)");
    InitClient();
}

// The flag goes false first, so that a client method further up the stack, whose handler destroyed
// this object, sees it and returns without touching members. The timers are removed before the
// queue goes, because their callbacks use it.
TVpClient::~TVpClient() {
    TMethodTrace trace("TVpClient.Destroy");
    *mAlive = false;
    // Disconnect while the queue still exists (the port manager would run only
    // its own part).
    if (GetIsConnected())
        Disconnect();
    TSharedTimer::Instance().RemoveTimers(this);
    mRetryTimer = nullptr;
    Queue.reset();
}

void TVpClient::InitClient() {
    // The client's part of InitPort; the port manager's part ran in its constructor.
    ClearCurrent();
    Queue = std::make_unique<TVpRequestQueue>();
    Failures = 0;
    LastPacketTick = 0;
}

// The base part runs first. InitClient then replaces the queue, so requests still waiting in the
// old one are lost.
void TVpClient::InitPort() {
    TMethodTrace trace("TVpClient.InitPort");
    TVpComBase::InitPort();
    InitClient();
}

void TVpClient::Connect() {
    TMethodTrace trace("TVpClient.Connect");
    // With Resetting set, the failure count, the current request and the queue are kept. A count
    // that reached 4 and led to ResetPort can therefore go on rising to 8.
    if (!Resetting) {
        Failures = 0;
        ClearCurrent();
        Queue->Clear();
        LastResponseTick = 0;
    }
    TVpComBase::Connect();
}

void TVpClient::Disconnect() {
    TMethodTrace trace("TVpClient.Disconnect");
    // The line feed has to go out before the base class closes the link. Setting LastResponseTick
    // to 0 makes the first request after a new connection start with a wake-up.
    if (!Resetting) {
        if (mComm) {
            mComm->ClearIO();
            // A line feed stops a LOOP stream the console may still be sending.
            if (mComm->IsConnected())
                mComm->WriteStringWait("\n", 50);
        }
        Failures = 0;
        ClearCurrent();
        Queue->Clear();
        LastResponseTick = 0;
    }
    TVpComBase::Disconnect();
}

// ---------------------------------------------------------------------------
// The queue step

void TVpClient::ProcessRequestQueue(bool retry) {
    // Acts in two cases only: nothing is current and a request waits, or a request is current and
    // its retry is due. A queue timer that fires while a request is running therefore does
    // nothing.
    TMethodTrace trace("TVpClient.ProcessRequestQueue(bool)");
    if (!GetIsConnected())
        return;
    const bool idle = Current.Command == nullptr;
    if (!((idle && Queue->Count() > 0) || (!idle && retry)))
        return;
    if (!idle) {
        // Retries counts the repeats still allowed. With 2 the command is sent, repeated at 1 and
        // again at 0, and then given up: three sends in all.
        --Current.Retries;
        TDiagnostic::Instance().Notify(Current.Command == kWakeUp ? TDiagnosticLevel::Verbose
                                                                  : TDiagnosticLevel::Info,
                                       Format(Tr("%s: Retrying %s"), Name.c_str(), Description()));
    } else {
        const TVpComCommandRequest first = Queue->GetCommand(0);
        // Unsigned subtraction stays right when the tick counter wraps: 5 - 0xFFFFFFFB gives 10.
        const uint32_t quiet = Now() - LastResponseTick;
        if (first.Command == kWakeUp || (LastResponseTick != 0 && quiet <= kWakeUpAfterMs)) {
            Current = Queue->Extract(0);
        } else {
            // The console dozes off after a quiet spell: wake it first and leave
            // the request waiting.
            ClearCurrent();
            // The request stays in the queue while the wake-up runs. Success stamps
            // LastResponseTick, so the next queue step sends the request itself; failure adds to
            // Failures, and the next step tries another wake-up until the limit in
            // CurrentRequestComplete is reached.
            Current.Command = kWakeUp;
            Current.Retries = 2;
        }
    }
    SendCommand();
}

void TVpClient::SendCommand() {
    TMethodTrace trace("TVpClient.SendCommand");
    const bool wakeUp = Current.Command == kWakeUp;
    Notify(Format(Tr("Sending %s"), Description()),
           wakeUp ? TDiagnosticLevel::Verbose : TDiagnosticLevel::Info);
    mComm->ClearIO();
    mComm->OnWrite = Bind<&TVpClient::WriteEvent>(this);
    if (Current.Command == kSetTime || Current.Command == kEEBwr)
        mComm->OnRead = Bind<&TVpClient::SetTimeReadEvent>(this);
    else if (Current.Command == kDmpAft)
        mComm->OnRead = Bind<&TVpClient::ArchiveReadEvent>(this);
    else
        mComm->OnRead = Bind<&TVpClient::ReadEvent>(this);
    std::string bytes(Current.Command->Text);
    // SETTIME and DMPAFT send their block only after the console's first ACK.
    if (Current.Command != kSetTime && Current.Command != kDmpAft)
        bytes += Current.Args;
    bytes += "\n";
    // A late reply to an attempt that timed out may have come in by now.
    HintExtraTime();
    Current.SentTick = Now();
    mComm->WriteString(bytes, Current.Command->Timeout + ExtraTime);
}

void TVpClient::WriteEvent(TComm*, const std::string& errorText) {
    TMethodTrace trace("TVpClient.WriteEvent(obj,str)");
    // The request may have been forgotten, for example by Disconnect, before the write ended.
    if (Current.Command == nullptr)
        return;
    if (errorText.empty()) {
        ReadResponse();
        return;
    }
    if (Current.Retries < 1) {
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning, Format(Tr("Unable to send %s (%s)"),
                                                                         Description(), errorText.c_str()));
        // The handler may destroy this client. The local copy of the pointer keeps the flag
        // readable, and no member may be used once it is false.
        const auto alive = mAlive;
        NotifyHandler("", FailureStatus(errorText));
        if (*alive)
            CurrentRequestComplete(false);
        return;
    }
    ScheduleRetry();
}

// Describes to the transport what the expected reply looks like, by start text, end text and
// length, and then starts the read. Definitions from an earlier request must be cleared first, or
// they could end this read too early.
void TVpClient::ReadResponse() {
    TMethodTrace trace("TVpClient.ReadResponse");
    const PVpCommand cmd = Current.Command;
    mComm->ClearPktDefs();
    uint32_t timeout = cmd->Timeout + ExtraTime;
    if (cmd == kWakeUp) {
        // The wake-up's time counts from the moment it was sent.
        const uint32_t elapsed = Now() - Current.SentTick;
        // Of 1200 ms with 300 ms gone, 900 ms remain. Once the time is used up the result is 0,
        // because the unsigned subtraction would wrap to a huge wait.
        timeout = elapsed > timeout ? 0 : timeout - elapsed;
    }
    const std::string reply(cmd->Reply);
    if (cmd == kEEBrd) {
        // EEBRD asks for "address count" in hex; the reply is ACK, count bytes and the CRC.
        int position = 2;
        // Positions are 1-based and Args starts with one separator. In " 2D 01" the address is
        // read from position 2, reading stops at 4, and the count is read from 5, giving 1.
        TNumUtils::ParseHex(Current.Args, position);
        position += 1;
        int count = TNumUtils::ParseHex(Current.Args, position);
        // The EEPROM holds 4 KB; a larger count is a garbled argument, not a length to wait for.
        if (count > 0xFFFF)
            count = 0xFFFF;
        // A count of 1 with a one-byte ACK waits for 1 + 1 + 2 = 4 bytes. The clamp above also
        // keeps this sum and the product below from overflowing.
        mComm->AddPktDef(reply, "", count + static_cast<int32_t>(reply.size()) + 2);
        // Adds 4.5 ms for each byte asked for: 256 bytes add 1152 ms.
        timeout += static_cast<uint32_t>(count) * 45 / 10;
    } else if (cmd == kDmpAft) {
        mArchivePhase = TArchivePhase::Ack;
        // Either one-byte answer ends the read, so a refusal need not wait for the time-out.
        mComm->AddPktDef(reply, "", 1);
        mComm->AddPktDef(std::string(1, kConsoleNak), "", 1);
    } else if (cmd->ReplyLength == 0) {
        // With length 0 the reply text is the whole reply.
        mComm->AddPktDef(reply, "", static_cast<int32_t>(reply.size()));
    } else if (cmd->ReplyLength < 0) {
        // A negative length means a line of unknown length that starts with the reply text and
        // ends in "\n\r".
        mComm->AddPktDef(reply, "\n\r", 0);
    } else {
        mComm->AddPktDef(reply, "", cmd->ReplyLength);
    }
    if (!cmd->RejectReply.empty()) {
        // The refusal is a second acceptable packet, so it arrives as data and not as a time-out.
        const std::string reject(cmd->RejectReply);
        mComm->AddPktDef(reject, "", static_cast<int32_t>(reject.size()));
    }
    Accumulated.clear();
    LinesReceived = 0;
    // -1 means that no stream has started; CurrentRequestComplete relies on it to choose its
    // message.
    LoopPacketCount = -1;
    mComm->ReadString(timeout);
}

void TVpClient::ReadEvent(TComm*, const std::string& data, const std::string& errorText, bool& keepReading,
                          uint32_t& timeout) {
    TMethodTrace trace("TVpClient.ReadEvent(obj,str,str,bool,card)");
    keepReading = false;
    const PVpCommand cmd = Current.Command;
    if (cmd == nullptr)
        return;
    if (!errorText.empty()) {
        if (!data.empty())
            TDiagnostic::Instance().Notify(TDiagnosticLevel::Debug, Name + ": " + Description() + " error (" +
                                                                        errorText + ") with partial read (" +
                                                                        CleanupComString(data) + ")");
        FailedAttempt(data, errorText);
        return;
    }
    const auto alive = mAlive;
    if ((!cmd->RejectReply.empty() && data == cmd->RejectReply) || (cmd == kEEBwr && data == kCancel)) {
        RejectCurrent(data);
        return;
    }
    ++LinesReceived;
    Accumulated += data;
    if (LinesReceived < cmd->ReplyLines) {
        // The further lines of a multi-line reply have no start text.
        mComm->ClearPktDefs();
        mComm->AddPktDef("", "\n\r", cmd->ReplyLength);
        keepReading = true;
        return;
    }
    std::string reply = data;
    if (cmd->ReplyLines > 1) {
        reply = Accumulated;
        Accumulated.clear();
    }
    Notify(Format(Tr("Received %s response"), Description()), TDiagnosticLevel::Info);
    if (IsStream(cmd)) {
        const int32_t n = StreamCount(Current);
        LastResponseTick = 0;
        if (n < 1) {
            NotifyHandler(reply, TVpComResultStatus::Finished);
            if (*alive)
                CurrentRequestComplete(true);
            return;
        }
        // The stream: one 99-byte packet after another, each within 4 s.
        Current.Retries = -1;
        mComm->ClearPktDefs();
        mComm->AddPktDef("LOO", "", 99);
        mComm->OnRead = Bind<&TVpClient::LoopReadEvent>(this);
        LoopPacketCount = 0;
        Current.SentTick = Now();
        keepReading = true;
        timeout = kLoopPacketTimeoutMs;
        return;
    }
    LastResponseTick = TickStamp(Now());
    NotifyHandler(reply, TVpComResultStatus::Finished);
    if (*alive)
        CurrentRequestComplete(true);
}

void TVpClient::SetTimeReadEvent(TComm*, const std::string& data, const std::string& errorText,
                                 bool& keepReading, uint32_t&) {
    TMethodTrace trace("TVpClient.SetTimeReadEvent(obj,str,str,bool,card)");
    keepReading = false;
    const PVpCommand cmd = Current.Command;
    if (cmd == nullptr)
        return;
    if (!errorText.empty()) {
        FailedAttempt(data, errorText);
        return;
    }
    if (!cmd->RejectReply.empty() && data == cmd->RejectReply) {
        RejectCurrent(data);
        return;
    }
    // The first ACK: the time block goes out while the same read waits for the
    // second ACK, which completes the request as an ordinary reply.
    keepReading = true;
    mComm->OnWrite = TCommStatusEvent();
    mComm->OnRead = Bind<&TVpClient::ReadEvent>(this);
    mComm->ClearBuffers();
    if (cmd == kEEBwr)
        mComm->AddPktDef(kCancel, "", 1); // a block the console found damaged
    mComm->WriteString(cmd == kEEBwr ? Current.Block : Current.Args, cmd->Timeout + ExtraTime);
}

void TVpClient::LoopReadEvent(TComm*, const std::string& data, const std::string& errorText,
                              bool& keepReading, uint32_t&) {
    TMethodTrace trace("TVpClient.LoopReadEvent(obj,str,str,bool,card)");
    const uint32_t now = Now();
    keepReading = false;
    if (Current.Command == nullptr)
        return;
    const auto alive = mAlive;
    if (errorText.empty()) {
        ++LoopPacketCount;
        // The line of every packet is made only for a log that shows it: making it is a good
        // share of what a packet costs a process that is otherwise asleep.
        if (TDiagnostic::Instance().WantsPerPacket(TDiagnosticLevel::Info)) {
            std::string line;
            if (LastPacketTick != 0) {
                std::string seconds = Format("%.3f", static_cast<double>(now - LastPacketTick) / 1000.0);
                for (char& c : seconds)
                    if (c == '.')
                        c = FormatSettings().DecimalSeparator;
                line = Format(Tr("Received Live Sensor Data packet %d (%s seconds since last packet)"),
                              LoopPacketCount, seconds.c_str());
            } else {
                line = Format(Tr("Received Live Sensor Data packet %d"), LoopPacketCount);
            }
            TDiagnostic::Instance().NotifyPerPacket(TDiagnosticLevel::Info, Name + ": " + line);
        }
        LastPacketTick = TickStamp(now);
        const int32_t n = StreamCount(Current);
        if (LoopPacketCount < n && Queue->Count() == 0) {
            NotifyHandler(data, TVpComResultStatus::MorePackets);
            if (!*alive)
                return;
            Current.SentTick = now;
            keepReading = true;
        } else {
            if (LoopPacketCount < n) {
                const TVpComCommandRequest next = Queue->GetCommand(0);
                const std::string desc(next.Command ? next.Command->Description : std::string_view("?"));
                TDiagnostic::Instance().Notify(
                    TDiagnosticLevel::Verbose,
                    Format(Tr("%s: Interrupting LOOP to send %s"), Name.c_str(), desc.c_str()));
            } else {
                TDiagnostic::Instance().Notify(
                    TDiagnosticLevel::Verbose,
                    Format(Tr("%s: Received all Live Sensor Data packets"), Name.c_str()));
            }
            NotifyHandler(data, TVpComResultStatus::Finished);
            if (!*alive)
                return;
            CurrentRequestComplete(true);
        }
    } else {
        const uint32_t elapsed = now - Current.SentTick;
        if (errorText == kCommTimedOut && elapsed < kLoopPacketTimeoutMs) {
            // The timer fired before the packet time was up (a timer started for
            // bytes that were already waiting): keep waiting.
            keepReading = true;
            TDiagnostic::Instance().Notify(TDiagnosticLevel::Debug, Name + ": Out of place timeout (" +
                                                                        std::to_string(elapsed) + " ms)");
        } else {
            Notify(Tr("Did not receive expected Live Sensor Data packet"), TDiagnosticLevel::Warning);
            // The wait ends at its time-out even when the link dropped meanwhile.
            if (!mComm || !mComm->GetIsConnected())
                Notify(Tr("(The link to the data logger had dropped before: no packet could arrive)"),
                       TDiagnosticLevel::Info);
            NotifyHandler(data, FailureStatus(errorText));
            if (!*alive)
                return;
            CurrentRequestComplete(false);
        }
    }
    if (*alive)
        LastResponseTick = 0; // a command after a stream always starts with a wake-up
}

void TVpClient::RejectCurrent(const std::string& data) {
    // A refusal is an answer: the console is awake and the link is sound, so the
    // request is complete and counts as no failure of the link.
    const auto alive = mAlive;
    Notify(Format(Tr("Console rejected %s"), Description()), TDiagnosticLevel::Warning);
    LastResponseTick = TickStamp(Now());
    NotifyHandler(data, TVpComResultStatus::Rejected);
    if (*alive)
        CurrentRequestComplete(true);
}

void TVpClient::FailedAttempt(const std::string& data, const std::string& errorText) {
    if (Current.Retries < 1) {
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning, Format(Tr("No response to %s (%s)"),
                                                                         Description(), errorText.c_str()));
        // Bytes came, but not the reply awaited (a refusal, or an answer to something else):
        // the console is there and answered, which "Timed out" alone does not say.
        if (errorText == kCommTimedOut && mComm && mComm->ReadBytesSeen() > 0)
            TDiagnostic::Instance().Notify(
                TDiagnosticLevel::Info,
                Format(Tr("(The console did answer %s, with %zu bytes that are not the reply expected, such "
                          "as a refusal: it is reachable and awake)"),
                       Description(), mComm->ReadBytesSeen()));
        const auto alive = mAlive;
        NotifyHandler(data, FailureStatus(errorText));
        if (*alive)
            CurrentRequestComplete(false);
        return;
    }
    ScheduleRetry();
}

void TVpClient::CurrentRequestComplete(bool success) {
    TMethodTrace trace("TVpClient.CurrentRequestComplete(bool)");
    if (success) {
        Failures = 0;
    } else {
        HintExtraTime();
        const bool streamStarted = IsStream(Current.Command) && LoopPacketCount != -1;
        if (Current.Retries < 1 && !streamStarted) {
            const char* tmpl =
                Current.Retries < 0 ? "No response to %s" : "No response after several retries for %s";
            Notify(Format(Tr(tmpl), Description()),
                   Current.Command == kWakeUp ? TDiagnosticLevel::Info : TDiagnosticLevel::Warning);
        }
        ++Failures;
        if (Failures >= 8) {
            TDiagnostic::Instance().Notify(
                TDiagnosticLevel::Error,
                Format(Tr("%s: Too many consecutive failures of console to respond. Can't continue."),
                       Name.c_str()));
            TBeep::Sound();
            const auto alive = mAlive;
            Disconnect();
            if (!*alive)
                return;
            Queue->Clear();
        } else if (Failures == 4) {
            TDiagnostic::Instance().Notify(
                TDiagnosticLevel::Error,
                Format(Tr("%s: Several consecutive failures of console to respond. Will try to reconnect."),
                       Name.c_str()));
            const auto alive = mAlive;
            ResetPort();
            if (!*alive)
                return;
        }
    }
    ClearCurrent();
    ScheduleQueue();
}

// Without a handler the result is simply dropped. The result holds its own copies too, so it stays
// whole if Current is cleared during the call; callers must test mAlive afterwards.
void TVpClient::NotifyHandler(const std::string& data, TVpComResultStatus status) {
    TMethodTrace trace("TVpClient.NotifyHandler(str,byte)");
    if (!Current.OnData)
        return;
    TVpComCommandResult result;
    result.Command = Current.Command;
    result.Args = Current.Args;
    result.Data = data;
    result.Status = status;
    // A copy: the handler may disconnect, which forgets the current request.
    const TVpComDataEvent handler = Current.OnData;
    handler(this, result);
}

// ---------------------------------------------------------------------------
// Timers and small helpers

void TVpClient::ScheduleQueue() {
    // Never straight from the place that ended a request: a handler that queues
    // a request must not re-enter the sending code.
    TSharedTimer::Instance().AddTimer(this, 1, true, Bind<&TVpClient::QueueTimerFired>(this));
}

namespace {
// The values of the setting that the hint has named in this run.
std::vector<int32_t>& HintedSettings() {
    static std::vector<int32_t> hinted;
    return hinted;
}
} // namespace

void TVpClient::ForgetExtraTimeHintsForTests() {
    HintedSettings().clear();
}

void TVpClient::HintExtraTime() {
    // Only replies that came late tell that more time would help; a console that
    // does not answer at all, or a link that dropped, needs something else.
    std::vector<int32_t>& hinted = HintedSettings();
    if (ExtraTimeSetting < 0 || !mComm || !mComm->GetIsConnected() ||
        std::find(hinted.begin(), hinted.end(), ExtraTimeSetting) != hinted.end())
        return;
    const uint32_t late = mComm->LateReplyMs();
    if (late == 0 || Now() - mComm->LateReplyTick() > TComm::kLateReplyWindowMs)
        return;
    hinted.push_back(ExtraTimeSetting);
    // Room above the lateness seen, in whole seconds.
    const uint32_t suggested = static_cast<uint32_t>(ExtraTimeSetting) + (late / 1000 + 1) * 1000;
    Notify(Format(Tr("Replies arrive up to %u ms after their time-out while the link stays up; a slow "
                     "network or logger needs more reply time: raise TcpExtraTime in [COM] (now %d ms), "
                     "e.g. to %u"),
                  static_cast<unsigned>(late), static_cast<int>(ExtraTimeSetting),
                  static_cast<unsigned>(suggested)),
           TDiagnosticLevel::Warning);
}

void TVpClient::ScheduleRetry() {
    // Removing an earlier timer first keeps at most one retry pending, which is all mRetryTimer
    // can track.
    CancelRetry();
    mRetryTimer =
        TSharedTimer::Instance().AddTimer(this, kRetryDelayMs, true, Bind<&TVpClient::RetryTimerFired>(this));
}

void TVpClient::CancelRetry() {
    if (mRetryTimer) {
        TSharedTimer::Instance().RemoveTimer(mRetryTimer);
        mRetryTimer = nullptr;
    }
}

void TVpClient::QueueTimerFired(void*) {
    ProcessRequestQueue(false);
}

void TVpClient::RetryTimerFired(void*) {
    // The timer has fired, so the pointer is cleared before anything below can reach CancelRetry
    // and try to remove it.
    mRetryTimer = nullptr;
    ProcessRequestQueue(true);
}

void TVpClient::ClearCurrent() {
    // A retry pending for a request that is forgotten must not later repeat
    // whatever request is current by then.
    CancelRetry();
    Current = TVpComCommandRequest();
}

// A 32-bit count of milliseconds wraps after about 49.7 days, so intervals are taken by unsigned
// subtraction and ticks are not compared directly.
uint32_t TVpClient::Now() {
    return TRuntime::Clock().TickCount();
}

int32_t TVpClient::StreamCount(const TVpComCommandRequest& request) {
    // LOOP n, or LPS mask n: the count is the last number.
    if (request.Command != kLps)
        return ArgCount(request.Args);
    const size_t blank = request.Args.find_last_of(' ');
    return blank == std::string::npos || blank == 0 ? 0 : ArgCount(request.Args.substr(blank));
}

int32_t TVpClient::ArgCount(const std::string& args) {
    // The argument as a decimal integer; 0 when it is not one. Leading blanks
    // are allowed (" 150"), anything after the digits is not.
    size_t i = 0;
    while (i < args.size() && args[i] == ' ')
        ++i;
    bool negative = false;
    if (i < args.size() && (args[i] == '-' || args[i] == '+'))
        negative = args[i++] == '-';
    // Catches an empty argument, blanks only and a sign on its own.
    if (i >= args.size())
        return 0;
    int64_t value = 0;
    for (; i < args.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(args[i])))
            return 0;
        // Checking after each digit keeps the 64-bit value from overflowing however long the text
        // is. "150x" and 2147483648 both give 0, which ReadEvent treats as no stream.
        value = value * 10 + (args[i] - '0');
        if (value > INT32_MAX)
            return 0;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// Gives "?" once ClearCurrent has run, so messages that name the request have to be built before
// that.
const char* TVpClient::Description() const {
    // The table's descriptions are string literals, so their data ends in a NUL.
    return Current.Command ? Current.Command->Description.data() : "?";
}
