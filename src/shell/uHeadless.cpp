#include "uHeadless.h"

#include "uFormatSettings.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uShell.h"
#include "uTimeUtils.h"
#include "uWDisplayUtils.h"

THeadlessFrontEnd::THeadlessFrontEnd(bool quiet, FILE* out, FILE* err) : mQuiet(quiet), mOut(out), mErr(err) {
    TDiagnostic::Instance().AddListener(TDiagnostic::LevelsUpTo(static_cast<uint8_t>(TDiagnosticLevel::Info)),
                                        Bind<&THeadlessFrontEnd::LogMessage>(this));
}

THeadlessFrontEnd::~THeadlessFrontEnd() {
    TDiagnostic::Instance().RemoveListenerRoutine(RoutineOf<&THeadlessFrontEnd::LogMessage>());
}

void THeadlessFrontEnd::Attach(TShell& shell) { shell.OnLoop = Bind<&THeadlessFrontEnd::LoopReceived>(this); }

void THeadlessFrontEnd::Detach(TShell& shell) { shell.OnLoop = {}; }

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
