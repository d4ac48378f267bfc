// The Live Console Data rows of the console's own LOOP2 figures.
#include "uLiveDisplay.h"

#include "uLoop2.h"
#include "uSettings.h"
#include "uWDisplayUtils.h"

using D = TWDisplayUtils;

void TLiveDisplay::Loop2Values(const TLoop2& l, const TSettings& st, const TRowSink& sink) {
    // Rewritten with every packet: the console's figures are shown, not compared.
    auto set = [&](int row, const std::string& text) { sink(row, text, 0, true); };
    const std::string none = D::EmptyValueString();
    set(rvConsoleThsw, l.Thsw ? D::TempStr(*l.Thsw, st.UnitsTemp, true) : none);
    set(rvConsoleWind2MinAvg, l.Wind2MinAvg ? D::WindStr(*l.Wind2MinAvg, st.UnitsWind, true) : none);
    set(rvConsoleWind10MinAvg, l.Wind10MinAvg ? D::WindStr(*l.Wind10MinAvg, st.UnitsWind, true) : none);
    std::string gust = l.Gust10Min ? D::WindStr(*l.Gust10Min, st.UnitsWind, true) : none;
    if (l.Gust10Min && l.GustDir)
        gust += " " + D::WindDirStr(*l.GustDir, st.UnitsWindDir, true);
    set(rvConsoleGust10Min, gust);
    set(rvConsoleRain15Min, l.Rain15Min ? D::RainStr(*l.Rain15Min, st.UnitsRain, true) : none);
    set(rvConsoleRain1Hr, l.RainHour ? D::RainStr(*l.RainHour, st.UnitsRain, true) : none);
    set(rvConsoleRain24Hr, l.Rain24Hours ? D::RainStr(*l.Rain24Hours, st.UnitsRain, true) : none);
}
