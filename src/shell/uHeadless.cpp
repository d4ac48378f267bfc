#include "uHeadless.h"

#include "uFormatSettings.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uShell.h"
#include "uTimeUtils.h"
#include "uWDisplayUtils.h"

THeadlessFrontEnd::THeadlessFrontEnd(bool quiet, FILE* out, FILE* err) : mQuiet(quiet), mOut(out), mErr(err) {
    Listen();
}

// Every packet of a healthy stream: a line each 2.5 s would drown what matters, so those
// lines are taken only when verbose. A packet that is missing or broken is reported at
// Warning and always shown.
void THeadlessFrontEnd::Listen() {
    TDiagnostic::Instance().RemoveListenerOf(Bind<&THeadlessFrontEnd::LogMessage>(this));
    TDiagnostic::Instance().AddListener(TDiagnostic::LevelsUpTo(static_cast<uint8_t>(TDiagnosticLevel::Info)),
                                        Bind<&THeadlessFrontEnd::LogMessage>(this), mVerbose);
}

void THeadlessFrontEnd::SetVerbose(bool verbose) {
    mVerbose = verbose;
    Listen();
}

THeadlessFrontEnd::~THeadlessFrontEnd() {
    TDiagnostic::Instance().RemoveListenerRoutine(RoutineOf<&THeadlessFrontEnd::LogMessage>());
}

void THeadlessFrontEnd::Attach(TShell& shell) {
    // The receive lamp is not shown here; its 400 ms flash would only wake us.
    shell.FlashReceiveLamp = false;
    // No clock to show and no marks to fade: the shell need not wake every second.
    shell.FrontEndSecondTick = false;
    shell.OnLoop = Bind<&THeadlessFrontEnd::LoopReceived>(this);
    shell.OnViewChanged = Bind<&THeadlessFrontEnd::ViewChanged>(this);
}

void THeadlessFrontEnd::Detach(TShell& shell) {
    shell.OnLoop = {};
    shell.OnViewChanged = {};
}

const char* LampName(TLampColor color) {
    switch (color) {
    case TLampColor::Gray:
        return "gray";
    case TLampColor::Green:
        return "green";
    case TLampColor::Lime:
        return "lime";
    case TLampColor::White:
        return "white";
    case TLampColor::Red:
        return "red";
    }
    return "?";
}

void THeadlessFrontEnd::ViewChanged(TShell* shell) {
    const TShellView& v = shell->View();
    // The view changes with every packet, the lamps seldom: nothing is made or flushed
    // unless a lamp line is written.
    const bool connection = static_cast<int>(v.ConnectionLamp) != mConnectionLamp;
    const bool aprs = static_cast<int>(v.AprsLamp) != mAprsLamp;
    // Gray (MQTT off) is not news: only a broker connection that comes or goes is told.
    const bool mqtt = static_cast<int>(v.MqttLamp) != mMqttLamp;
    if (!connection && !aprs && !mqtt)
        return;
    // Lamp lines carry the level label of the log lines around them (a journal reader
    // filters by it), and the connection lamp says what its colour means.
    const std::string info = TDiagnostic::LevelText(TDiagnosticLevel::Info) + "- ";
    if (connection) {
        mConnectionLamp = static_cast<int>(v.ConnectionLamp);
        const char* meaning = v.ConnectionLamp == TLampColor::Lime    ? " (connected)"
                              : v.ConnectionLamp == TLampColor::Green ? " (not connected)"
                                                                      : "";
        std::fprintf(mErr, "%sConnection lamp: %s%s\n", info.c_str(), LampName(v.ConnectionLamp), meaning);
    }
    if (aprs) {
        mAprsLamp = static_cast<int>(v.AprsLamp);
        std::fprintf(mErr, "%sAPRS lamp: %s\n", info.c_str(), LampName(v.AprsLamp));
    }
    if (mqtt) {
        mMqttLamp = static_cast<int>(v.MqttLamp);
        std::fprintf(mErr, "%sMQTT lamp: %s\n", info.c_str(), LampName(v.MqttLamp));
    }
    std::fflush(mErr);
}

void THeadlessFrontEnd::LogMessage(TDiagnostic*, TDiagnosticLevel level, const std::string& message) {
    // The start-up banner begins with an empty line; keep the terminal tidy.
    if (message.empty())
        return;
    std::fprintf(mErr, "%s- %s\n", TDiagnostic::LevelText(level).c_str(), message.c_str());
    std::fflush(mErr);
}

void THeadlessFrontEnd::LoopReceived(TShell*, const TLoop* loop) {
    if (mQuiet || !loop)
        return;
    std::fprintf(mOut, "%s\n", LiveLine(*loop).c_str());
    std::fflush(mOut);
}

std::string THeadlessFrontEnd::LiveLine(const TLoop& loop) {
    const TSettings& s = TSettings::Instance();
    const TDateTime local = TDateTimeUtils::Instance().UtcToLocal(loop.Time);
    std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss", local, TWDisplayUtils::PointFormat());
    line += "  out " + TWDisplayUtils::TempStr(loop.Sensors.TempOut, s.UnitsTemp, true);
    line += " " + TWDisplayUtils::HumidityStr(loop.Sensors.HumOut, true);
    line += "  in " + TWDisplayUtils::TempStr(loop.Sensors.TempIn, s.UnitsTemp, true);
    line += "  wind " + TWDisplayUtils::WindStr(loop.Sensors.WindSpeed, s.UnitsWind, true);
    line += " " + TWDisplayUtils::WindDirStr(loop.Sensors.WindDir, s.UnitsWindDir, true);
    line += "  bar " + TWDisplayUtils::BarometerStr(loop.Sensors.Barometer, s.UnitsBarometer, true, true);
    line += "  dew " + TWDisplayUtils::TempStr(loop.DewPoint, s.UnitsTemp, true);
    line += "  rain " + TWDisplayUtils::RainStr(loop.Console.RainDay, s.UnitsRain, true);
    return line;
}
