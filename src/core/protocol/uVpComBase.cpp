/*
 * Owns one transport to the console, serial or TCP, and turns its connect and disconnect events
 * into log lines and into the owner's OnConnect and OnDisconnect. Construction ends in InitPort,
 * which hooks those two events; Connect and Disconnect then ask the transport for a change, and
 * CommConnect and CommDisconnect report how it went. ResetPort shares the Resetting flag with both
 * handlers to keep a deliberate reconnect from the owner. The CRC helpers hand their work to
 * TNumUtils, and a replaceable beep stands apart from the rest.
 */
#include "uVpComBase.h"

#include "uNumUtils.h"
#include "uStrUtils.h"
#include "uTranslate.h"

#include <cstdio>

TVpComBase::TVpComBase(int32_t portNumber, int32_t baudRate, bool hardwareFlow) {
    TMethodTrace trace("TVpComBase.Create(int,int,bool)");
    Create(TCommSettings::Serial(portNumber, baudRate, hardwareFlow));
}

TVpComBase::TVpComBase(const std::string& address, int32_t port) {
    TMethodTrace trace("TVpComBase.Create(str,int)");
    Create(TCommSettings::Tcp(address, port));
}

TVpComBase::TVpComBase(const TCommSettings& settings) {
    TMethodTrace trace("TVpComBase.Create(rec)");
    Create(settings);
}

// Takes ownership of a ready-made transport, so the port name comes from it and kind only selects
// the label used in messages.
TVpComBase::TVpComBase(std::unique_ptr<TComm> comm, TCommKind kind) {
    TMethodTrace trace("TVpComBase.Create(obj,int)");
    Kind = kind == TCommKind::Serial ? Tr("Serial") : "TCP/IP";
    mComm = std::move(comm);
    if (mComm)
        PortName = mComm->PortName;
    else
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Error, PortName + ": mComPort nil");
    InitPort();
}

// PortName has to be set before the factory call and InitPort: the error message uses it, and
// InitPort copies it into Name.
void TVpComBase::Create(const TCommSettings& settings) {
    if (settings.Kind == TCommKind::Serial) {
        Kind = Tr("Serial");
        PortName = settings.SerialPort;
    } else {
        Kind = "TCP/IP";
        PortName = settings.Address + ":" + std::to_string(settings.PortNumber);
    }
    mComm = TCommFactory::Create(settings);
    if (!mComm)
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Error, PortName + ": mComPort nil");
    // Called during construction, this reaches TVpComBase::InitPort even when a derived class
    // overrides it, so a derived class must run its own set-up from its own constructor.
    InitPort();
}

TVpComBase::~TVpComBase() {
    TMethodTrace trace("TVpComBase.Destroy");
    // The call is qualified because the derived part is already destroyed here; an override's
    // extra work on disconnect has to be done in the derived destructor.
    if (GetIsConnected())
        TVpComBase::Disconnect();
    if (mComm) {
        // The transport closes itself once more as it goes; this object is half
        // gone by then and must not hear of it.
        mComm->OnConnect = TCommStatusEvent();
        mComm->OnDisconnect = TCommStatusEvent();
        mComm.reset();
    }
}

void TVpComBase::InitPort() {
    TMethodTrace trace("TVpComBase.InitPort");
    if (!mComm) {
        TDiagnostic::Instance().PreConditionFailed("TVpComBase.InitPort", 1);
        return;
    }
    mComm->OnConnect = Bind<&TVpComBase::CommConnect>(this);
    mComm->OnDisconnect = Bind<&TVpComBase::CommDisconnect>(this);
    Name = PortName;
    Resetting = false;
}

void TVpComBase::Connect() {
    TMethodTrace trace("TVpComBase.Connect");
    if (!mComm) {
        TDiagnostic::Instance().PreConditionFailed("TVpComBase.Connect", 1);
        return;
    }
    // An open link is left alone, and no OnConnect is raised for it.
    if (mComm->IsConnected())
        return;
    TDiagnostic::Instance().Notify(
        TDiagnosticLevel::Verbose,
        Format(Tr("%s: Connecting to %s port %s"), Name.c_str(), Kind.c_str(), PortName.c_str()));
    mComm->Connect();
    // The connect event may already have run the owner's handler inside the call, so mComm is
    // tested again. A link still opening logs nothing here; CommConnect reports it later.
    if (mComm && mComm->IsConnected())
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Debug,
                                       Name + ": " + Kind + " port " + PortName + " connected immediately");
}

void TVpComBase::Disconnect() {
    TMethodTrace trace("TVpComBase.Disconnect");
    if (!mComm) {
        TDiagnostic::Instance().PreConditionFailed("TVpComBase.Disconnect", 1);
        return;
    }
    if (!mComm->IsConnected())
        return;
    TDiagnostic::Instance().Notify(
        TDiagnosticLevel::Verbose,
        Format(Tr("%s: Disconnecting from %s port %s"), Name.c_str(), Kind.c_str(), PortName.c_str()));
    mComm->ClearIO();
    mComm->Disconnect();
    if (mComm && !mComm->IsConnected())
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Debug, Name + ": " + Kind + " port " + PortName +
                                                                    " disconnected immediately");
}

void TVpComBase::ResetPort() {
    TMethodTrace trace("TVpComBase.ResetPort");
    // While this is set, the two event handlers still log but do not call the owner, so the drop
    // and reconnect below do not look like a lost link.
    Resetting = true;
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Verbose,
                                   Format(Tr("%s: Resetting %s port"), Name.c_str(), Kind.c_str()));
    Disconnect();
    Connect();
    Resetting = false;
    // A TCP link still opening reports through the connect event later, with
    // Resetting off, so the owner then hears OnConnect.
    if (!GetIsConnected() && OnDisconnect)
        OnDisconnect(this);
}

bool TVpComBase::GetIsConnected() const {
    return mComm && mComm->IsConnected();
}

void TVpComBase::Notify(const std::string& message, TDiagnosticLevel level) const {
    TDiagnostic::Instance().Notify(level, Name + ": " + message);
}

// Success needs both an empty error text and an open port. Anything else counts as a failure and
// reaches the owner through OnDisconnect, so one handler covers a lost link and one that never
// opened.
void TVpComBase::CommConnect(TComm*, const std::string& errorText) {
    TMethodTrace trace("TVpComBase.CommConnect(obj,str)");
    if (!mComm) {
        TDiagnostic::Instance().PreConditionFailed("TVpComBase.CommConnect(obj,str)", 1);
        return;
    }
    if (errorText.empty() && mComm->IsConnected()) {
        Notify(Format(Tr("%s port %s connected"), Kind.c_str(), PortName.c_str()), TDiagnosticLevel::Info);
        if (!Resetting && OnConnect)
            OnConnect(this);
        return;
    }
    const std::string error = errorText.empty() ? "?" : errorText;
    Notify(Format(Tr("Failed to connect to %s port %s (%s)"), Kind.c_str(), PortName.c_str(), error.c_str()),
           TDiagnosticLevel::Error);
    if (!Resetting && OnDisconnect)
        OnDisconnect(this);
}

void TVpComBase::CommDisconnect(TComm*, const std::string& errorText) {
    TMethodTrace trace("TVpComBase.CommDisconnect(obj,str)");
    if (!mComm) {
        TDiagnostic::Instance().PreConditionFailed("TVpComBase.CommDisconnect(obj,str)", 1);
        return;
    }
    const std::string wrapped = "(" + errorText + ")";
    if (mComm->IsConnected())
        Notify(Format(Tr("Failed to disconnect from %s port %s %s"), Kind.c_str(), PortName.c_str(),
                      wrapped.c_str()),
               TDiagnosticLevel::Error);
    else
        Notify(Format(Tr("%s port %s disconnected %s"), Kind.c_str(), PortName.c_str(), wrapped.c_str()),
               TDiagnosticLevel::Info);
    // Raised even when the port failed to close, so a handler that needs the real state should ask
    // GetIsConnected.
    if (!Resetting && OnDisconnect)
        OnDisconnect(this);
}

uint16_t TVpComBase::GetCRC(std::string_view data, int start, int count) const {
    TMethodTrace trace("TVpComBase.GetCRC(str,int,int)");
    return TNumUtils::GetCRC(data, start, count, PortName);
}

// Here start counts from 1, not 0. The archive download checks its 7-byte header with start 2 and
// count 6, which skips the leading ACK and covers two data words plus the CRC; a whole page uses
// start 1 and count 267.
bool TVpComBase::CheckCRC(std::string_view data, int start, int count) const {
    TMethodTrace trace("TVpComBase.CheckCRC(str,int,int)");
    return TNumUtils::CheckCRC(data, start, count, PortName);
}

std::string TVpComBase::AppendCRC(std::string_view data) const {
    TMethodTrace trace("TVpComBase.AppendCRC(str)");
    return TNumUtils::AppendCRC(data);
}

std::string TVpComBase::CleanupComString(std::string_view received) const {
    TMethodTrace trace("TVpComBase.CleanupComString(str)");
    return TNumUtils::CleanupComString(received);
}

// ---------------------------------------------------------------------------

namespace {
void DefaultBeep() {
    std::fputs("\a", stderr);
    std::fflush(stderr);
}
// The hook lives in a function-local static, so it is ready on first use, even from another file's
// static initialisation. Returning a reference lets Set replace it in place.
TBeep::THook& Hook() {
    static TBeep::THook hook = &DefaultBeep;
    return hook;
}
} // namespace

// An empty hook restores the terminal bell instead of silencing it; for silence, pass a hook that
// does nothing.
void TBeep::Set(THook hook) {
    Hook() = hook ? std::move(hook) : THook(&DefaultBeep);
}

void TBeep::Sound() {
    if (Hook())
        Hook()();
}
