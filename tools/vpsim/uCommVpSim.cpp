/*
 * Carries bytes between the TComm interface and a TVpSimConsole in the same process, with shared
 * timers standing in for the time a line would take. Writes queue in mOutgoing and reach the
 * console one by one as the send timer fires. Answers collect in mIncoming and move on in chunks,
 * straight to a running read or else into mWaiting for the next one. Each direction has at most
 * one timer, re-armed after each step while work remains. Callbacks may destroy the object, so the
 * timer methods check a shared flag before touching members again.
 */
#include "uCommVpSim.h"

#include "uDiagnostic.h"
#include "uSharedTimer.h"

#include <algorithm>

namespace {
// Shared by all links in the process and read when the connect timer fires, so a change between
// Connect and that moment still counts.
bool gRefuse = false;
}

TCommVpSim::TCommVpSim(TVpSimConsole& console) : TCommVpSim(console, TLinkOptions()) {}

// mAlive is shared so that a timer method can hold a copy that outlives the object; the destructor
// sets it to false.
TCommVpSim::TCommVpSim(TVpSimConsole& console, TLinkOptions options)
    : mConsole(console), mOptions(options), mAlive(std::make_shared<bool>(true)) {
    PortName = "vpsim";
}

TCommVpSim::~TCommVpSim() {
    TMethodTrace trace("TCommVpSim.Destroy");
    // Close an open link while everything still exists, as every transport does.
    if (mConnected || mConnecting)
        Disconnect();
    *mAlive = false;
    mConsole.DetachLink(this);
    TSharedTimer::Instance().RemoveTimers(this);
}

void TCommVpSim::SetRefuseConnections(bool refuse) {
    gRefuse = refuse;
}

TCommFactoryFunction TCommVpSim::Factory(TVpSimConsole& console, TLinkOptions options) {
    return [&console, options](const TCommSettings& settings) -> std::unique_ptr<TComm> {
        auto comm = std::make_unique<TCommVpSim>(console, options);
        comm->PortNumber = settings.PortNumber;
        // Only the displayed name depends on the kind of port; either way the bytes go to the same
        // console.
        comm->PortName = settings.Kind == TCommKind::Tcp
                             ? settings.Address + ":" + std::to_string(settings.PortNumber)
                             : settings.SerialPort;
        return comm;
    };
}

void TCommVpSim::InstallFactory(TVpSimConsole& console, TLinkOptions options) {
    TCommFactory::Set(Factory(console, options));
}

uint32_t TCommVpSim::TransmitMs(size_t bytes) const {
    const uint64_t rate = std::max<uint32_t>(1, mOptions.BytesPerSecond);
    return static_cast<uint32_t>(std::max<uint64_t>(1, (bytes * 1000 + rate - 1) / rate));
}

// Takes the pointer by reference to null it, since ArmSend and ArmDeliver read a non-null pointer
// as a timer still running and would never start another.
void TCommVpSim::CancelTimer(TSharedTimerListener*& timer) {
    if (timer && TSharedTimer::Instance().Contains(timer))
        TSharedTimer::Instance().RemoveTimer(timer);
    timer = nullptr;
}

bool TCommVpSim::GetIsConnected() {
    return mConnected && !Disconnecting;
}

// An open link reports success again at once, and a second call during an attempt is ignored, so
// one attempt raises one event.
void TCommVpSim::Connect() {
    TMethodTrace trace("TCommVpSim.Connect");
    if (mConnected) {
        AfterConnect("");
        return;
    }
    if (mConnecting)
        return;
    mConnecting = true;
    mConnectTimer = TSharedTimer::Instance().AddTimer(this, mOptions.ConnectMs, true,
                                                      Bind<&TCommVpSim::ConnectTimerFired>(this));
}

void TCommVpSim::ConnectTimerFired(void*) {
    TMethodTrace trace("TCommVpSim.ConnectTimerFired(obj)");
    mConnectTimer = nullptr;
    mConnecting = false;
    if (gRefuse) {
        AfterConnect("Connection refused");
        return;
    }
    mConnected = true;
    mDropPending = false;
    mOutgoing.clear();
    mIncoming.clear();
    mWaiting.clear();
    // The console is attached before the event is raised, so a handler that writes straight away
    // finds it listening.
    mConsole.AttachLink(
        this, [this](const std::string& bytes) { ConsoleOutput(bytes); }, [this]() { ConsoleDrop(); });
    AfterConnect("");
}

// Common to closing from this side and from the console's. It raises no event; the callers do that
// afterwards, when the state is already clean.
void TCommVpSim::CloseLink() {
    mConnected = false;
    mDropPending = false;
    CancelTimer(mSendTimer);
    CancelTimer(mDeliverTimer);
    mOutgoing.clear();
    mIncoming.clear();
    mWaiting.clear();
    mConsole.DetachLink(this);
}

void TCommVpSim::Disconnect() {
    TMethodTrace trace("TCommVpSim.Disconnect");
    // The console is not attached yet at this stage. Cancelling the timer ensures that no
    // AfterConnect follows the disconnect.
    if (mConnecting) {
        mConnecting = false;
        CancelTimer(mConnectTimer);
        AfterDisconnect("");
        return;
    }
    if (!mConnected) {
        AfterDisconnect("");
        return;
    }
    // Set first, so that GetIsConnected already answers false while the link is being taken down.
    Disconnecting = true;
    ClearIO();
    CloseLink();
    AfterDisconnect("");
}

void TCommVpSim::ConsoleDrop() {
    // The console hangs up: what it sent before still arrives, then the link closes
    // as a close by the far end does.
    mDropPending = true;
    // With bytes still on the way a deliver timer is already running, and its last firing arms one
    // more for the drop. Only an idle link needs a start here.
    if (mIncoming.empty())
        ArmDeliver();
}

void TCommVpSim::ClearIO() {
    TMethodTrace trace("TCommVpSim.ClearIO");
    TComm::ClearIO();
    mWriteId = 0; // bytes already written still go out; they complete no later write
}

// Discards what has arrived unread. Bytes still in mIncoming are on the way and turn up later.
void TCommVpSim::ClearBuffers() {
    TMethodTrace trace("TCommVpSim.ClearBuffers");
    TComm::ClearBuffers();
    mWaiting.clear();
}

// --- writing -----------------------------------------------------------------

void TCommVpSim::WriteString(const std::string& bytes, uint32_t timeoutMs) {
    TMethodTrace trace("TCommVpSim.WriteString(str,card)");
    if (!CheckWritePre("TCommVpSim.WriteString(str,card)"))
        return;
    BeginWrite(timeoutMs);
    mWriteId = mNextWriteId++;
    // The transmission time is fixed here but starts only when the entry reaches the front: two
    // writes of 16 bytes arrive after 9 and 18 ms.
    mOutgoing.push_back({bytes, mWriteId, TransmitMs(bytes.size())});
    ArmSend();
}

void TCommVpSim::WriteStringWait(const std::string& bytes, uint32_t) {
    TMethodTrace trace("TCommVpSim.WriteStringWait(str,card)");
    if (!CheckWritePre("TCommVpSim.WriteStringWait(str,card)"))
        return;
    // Nothing to wait for in-process: the bytes reach the console at once, after
    // whatever was written before them.
    while (!mOutgoing.empty()) {
        const TOutgoing o = mOutgoing.front();
        mOutgoing.pop_front();
        mConsole.Receive(o.Bytes);
    }
    CancelTimer(mSendTimer);
    mConsole.Receive(bytes);
}

void TCommVpSim::ArmSend() {
    if (mSendTimer || mOutgoing.empty())
        return;
    mSendTimer = TSharedTimer::Instance().AddTimer(this, mOutgoing.front().TransmitMs, true,
                                                   Bind<&TCommVpSim::SendTimerFired>(this));
}

void TCommVpSim::SendTimerFired(void*) {
    TMethodTrace trace("TCommVpSim.SendTimerFired(obj)");
    mSendTimer = nullptr;
    if (mOutgoing.empty() || !mConnected)
        return;
    const TOutgoing o = mOutgoing.front();
    mOutgoing.pop_front();
    // Receive and WriteFinished can run code that deletes this object; the local copy of the flag
    // can still be read then.
    const std::shared_ptr<bool> alive = mAlive;
    mConsole.Receive(o.Bytes);
    if (!*alive || !mConnected)
        return;
    // After ClearIO mWriteId is 0 or belongs to a later write, so old bytes complete nothing. It
    // is reset before WriteFinished because the handler may start the next write, whose id must
    // survive.
    if (o.WriteId != 0 && o.WriteId == mWriteId) {
        mWriteId = 0;
        WriteFinished("");
        if (!*alive)
            return;
    }
    ArmSend();
}

// --- reading -----------------------------------------------------------------

void TCommVpSim::ConsoleOutput(const std::string& bytes) {
    if (!mConnected)
        return;
    mIncoming += bytes;
    ArmDeliver();
}

void TCommVpSim::ArmDeliver() {
    if (mDeliverTimer || (mIncoming.empty() && !mDropPending))
        return;
    // An empty mIncoming with a drop pending gives n = 0 and so a wait of 1 ms. Otherwise 40 bytes
    // go as 16, 16 and 8, after 9, 9 and 5 ms at the default settings.
    const size_t n = std::min<size_t>(std::max<uint32_t>(1, mOptions.ChunkBytes), mIncoming.size());
    mDeliverTimer = TSharedTimer::Instance().AddTimer(this, TransmitMs(n), true,
                                                      Bind<&TCommVpSim::DeliverTimerFired>(this));
}

void TCommVpSim::DeliverTimerFired(void*) {
    TMethodTrace trace("TCommVpSim.DeliverTimerFired(obj)");
    mDeliverTimer = nullptr;
    if (!mConnected)
        return;
    if (mIncoming.empty()) {
        if (mDropPending) {
            CloseLink();
            AfterDisconnect("");
        }
        return;
    }
    // Worked out afresh, because more bytes may have come in since the timer was armed.
    const size_t n = std::min<size_t>(std::max<uint32_t>(1, mOptions.ChunkBytes), mIncoming.size());
    const std::string chunk = mIncoming.substr(0, n);
    mIncoming.erase(0, n);
    const std::shared_ptr<bool> alive = mAlive;
    if (Reading())
        ReadArrived(chunk);
    else
        mWaiting += chunk; // waits at the port until a read starts
    if (!*alive)
        return;
    ArmDeliver();
}

void TCommVpSim::ReadString(uint32_t timeoutMs) {
    TMethodTrace trace("TCommVpSim.ReadString(card)");
    if (!CheckReadPre("TCommVpSim.ReadString(card)"))
        return;
    BeginRead(timeoutMs);
    // What came before the read started is matched at once, as at a serial port.
    const std::string waiting = std::move(mWaiting);
    // A moved-from string has no defined content, hence the explicit clearing. It comes before
    // ReadArrived, whose handler may start another read.
    mWaiting.clear();
    ReadArrived(waiting);
}

// A negative count takes everything waiting. Otherwise a short supply is still handed over and
// consumed: with 5 bytes waiting and 8 asked for, text gets the 5 and the result is false.
bool TCommVpSim::ReadStringWait(std::string& text, int32_t count, uint32_t) {
    TMethodTrace trace("TCommVpSim.ReadStringWait(str,int,card)");
    text.clear();
    if (!CheckReadPre("TCommVpSim.ReadStringWait(str,int,card)"))
        return false;
    // Only what has already arrived: waiting here would stop the clock that brings more.
    if (count < 0) {
        text = std::move(mWaiting);
        mWaiting.clear();
        return true;
    }
    const size_t n = std::min<size_t>(static_cast<size_t>(count), mWaiting.size());
    text = mWaiting.substr(0, n);
    mWaiting.erase(0, n);
    return static_cast<int32_t>(n) == count;
}
