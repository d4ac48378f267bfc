/*
 * Derives secondary weather values from humidity, temperature, wind, pressure and height, taking
 * Celsius, hPa, metres and km/h. Vapour pressure is the common root: dew point, humidex, virtual
 * temperature and the humidity correction build on it, and the sea-level ratio builds on those
 * last two. The altimeter formulas need only pressure and height. Arguments outside a formula's
 * domain end in EWxDomainError, thrown by the small checked helpers that the formulas are composed
 * from.
 */
#include "uWxUtils.h"

#include <cmath>

namespace {
// The throw lives out of line, so the checks below are a compare and a branch where
// they are used: every derived value of every packet passes through several of them.
[[noreturn, gnu::noinline, gnu::cold]] void Fail(const char* where, const char* what) {
    throw EWxDomainError(std::string(where) + what);
}

// Every formula result passes through here: a value that is not a finite number
// means the arguments were outside the formula's domain.
inline double Finite(double x, const char* where) {
    if (!std::isfinite(x)) [[unlikely]]
        Fail(where, ": result out of range");
    return x;
}

// Only an exact zero divisor is caught here; an overflow from a tiny one, or a NaN, is left to
// Finite.
inline double Divide(double a, double b, const char* where) {
    if (b == 0.0) [[unlikely]]
        Fail(where, ": division by zero");
    return Finite(a / b, where);
}

inline double Ln(double x, const char* where) {
    // Written as a negated comparison so that NaN is rejected too.
    if (!(x > 0.0)) [[unlikely]]
        Fail(where, ": logarithm of a value not above zero");
    return std::log(x);
}

// PowerOf(10, x) with the logarithm of 10 taken once, not at every call: the same
// exp(x * ln 10) as PowerOf gives, bit for bit.
double Pow10(double x) {
    static const double kLn10 = std::log(10.0);
    if (x == 0.0)
        return 1.0;
    return Finite(std::exp(x * kLn10), "TWxUtils.PowerOf");
}
} // namespace

double TWxUtils::PowerOf(double base, double exponent) {
    if (exponent == 0.0)
        return 1.0;
    // Zero has no logarithm, so this case must be answered before Ln. A negative base, or zero
    // with a negative exponent, still throws.
    if (base == 0.0 && exponent > 0.0)
        return 0.0;
    return Finite(std::exp(exponent * Ln(base, "TWxUtils.PowerOf")), "TWxUtils.PowerOf");
}

double TWxUtils::GeopotentialHeight(double Z) {
    const double earthRadius = 6356766.0;
    return Divide(earthRadius * Z, earthRadius + Z, "TWxUtils.GeopotentialHeight");
}

// Result in hPa over T in Celsius. At 0 degrees the exponent term vanishes and the leading
// constant remains, 6.112 for Sonntag; vfMagnus2375 carries its constant inside the exponent,
// 10^0.7858 = 6.107.
double TWxUtils::SaturationVaporPressure(TVaporFormula formula, double T) {
    const char* where = "TWxUtils.SaturationVaporPressure";
    switch (formula) {
    case vfSonntag:
        return Finite(6.112 * std::exp(Divide(17.62 * T, T + 243.12, where)), where);
    case vfBuck1996:
        return Finite(6.1121 * std::exp(Divide((18.678 - T / 234.5) * T, T + 257.14, where)), where);
    case vfBuck1981:
        return Finite(6.1121 * std::exp(Divide(17.502 * T, T + 240.97, where)), where);
    case vfBolton:
        return Finite(6.112 * std::exp(Divide(17.67 * T, T + 243.5, where)), where);
    case vfMagnus2377:
        return 6.112 * Pow10(Divide(7.5 * T, T + 237.7, where));
    case vfMagnus2375:
        return Pow10(Divide(7.5 * T, T + 237.5, where) + 0.7858);
    case vfTetens:
        return 6.1078 * Pow10(Divide(7.5 * T, T + 237.3, where));
    }
    return 0.0;
}

// RH is in percent. At RH 0 the result is 0, which makes DewPoint throw, as it takes the
// logarithm.
double TWxUtils::VaporPressure(uint8_t RH, TVaporFormula formula, double T) {
    return SaturationVaporPressure(formula, T) * RH / 100.0;
}

// P must be in hPa like e, because only their ratio counts. The result is in kelvin: 20 degrees,
// 50 % and 1000 hPa give e = 11.7 and about 294.45 K.
double TWxUtils::VirtualTemperature(uint8_t RH, double P, double T) {
    const double e = VaporPressure(RH, vfBuck1996, T);
    return Divide(DegCToKelvin(T), 1.0 - Divide(0.3780199141014487 * e, P, "TWxUtils.VirtualTemperature"),
                  "TWxUtils.VirtualTemperature");
}

// The correction is in Celsius degrees and its factor grows with height: e = 10 hPa gives 1.07 at
// sea level and 1.33 at 1000 m.
double TWxUtils::HumidityCorrection(uint8_t RH, TVaporFormula formula, double T, double Z) {
    const double e = VaporPressure(RH, formula, T);
    return Finite(e * (0.10743 + 0.00002225 * Z + 0.0000000028322 * Z * Z), "TWxUtils.HumidityCorrection");
}

double TWxUtils::DewPoint(uint8_t RH, TVaporFormula formula, double T) {
    const char* where = "TWxUtils.DewPoint";
    const double L = Ln(VaporPressure(RH, formula, T), where);
    // The two inversions belong to the Sonntag and the Magnus 237.7 forms; the
    // vapour pressure above always follows the formula passed in.
    if (formula == vfSonntag)
        return Divide(243.12 * L - 440.1, 19.43 - L, where);
    // Solves the vapour pressure formula for T, with ln 6.11 = 1.81 folded into both constants:
    // 430.22 = 237.7 * 1.81 and 19.08 = 17.27 + 1.81.
    return Divide(237.7 * L - 430.22, 19.08 - L, where);
}

double TWxUtils::WindChill(double T, double windKmh) {
    // Outside cold, windy conditions the air temperature itself is the answer. Inside them, -10
    // degrees at 20 km/h gives about -17.9.
    if (T >= 10.0 || windKmh <= 4.8)
        return T;
    const double w = PowerOf(windKmh, 0.16);
    const double wc = 13.12 + 0.6215 * T - 11.37 * w + 0.3965 * T * w;
    return wc > T ? T : wc;
}

double TWxUtils::HeatIndex(uint8_t RH, double T) {
    const double F = DegCToDegF(T);
    if (F < 80.0)
        return DegFToDegC(F);
    const double R = RH;
    double hi = -42.379 + 2.04901523 * F + 10.14333127 * R - 0.22475541 * F * R - 0.00683783 * F * F -
                0.05481717 * R * R + 0.00122874 * F * F * R + 0.00085282 * F * R * R -
                0.00000199 * F * F * R * R;
    // The range of F keeps the square root's argument from going negative. At 95 F and 5 % this
    // subtracts 2 F; the humid branch adds 1 F at 82 F and 95 %.
    if (R < 13.0 && F >= 80.0 && F <= 112.0)
        hi -= ((13.0 - R) / 4.0) * std::sqrt((17.0 - std::fabs(F - 95.0)) / 17.0);
    else if (R > 85.0 && F >= 80.0 && F <= 87.0)
        hi += ((R - 85.0) / 10.0) * ((87.0 - F) / 5.0);
    return Finite(DegFToDegC(hi), "TWxUtils.HeatIndex");
}

double TWxUtils::Humidex(uint8_t RH, double T) {
    return Finite(T + (VaporPressure(RH, vfMagnus2377, T) - 10.0) * 0.5555555555555556, "TWxUtils.Humidex");
}

// Takes and returns hPa; the variants fitted in inches of mercury work on Pin and convert back.
// With afGeopotential, 900 hPa at 1000 m gives about 1014.6.
double TWxUtils::AltimeterFromStation(TAltimeterFormula formula, double P, double Z) {
    const char* where = "TWxUtils.AltimeterFromStation";
    const double k1 = 0.19026323650848356;
    const double k2 = 0.190284;
    const double Pin = HPaToInHg(P);
    switch (formula) {
    case afAsos:
        return InHgToHPa(PowerOf(PowerOf(Pin, 0.1903) + 0.00001313 * MetersToFeet(Z), 5.255));
    case afGeopotential:
        return PowerOf(PowerOf(P, k1) + 0.0000841728638 * GeopotentialHeight(Z), 1.0 / k1);
    case afMadis:
        // The 0.3 hPa is taken off before the power, so a pressure below 0.3 throws.
        return PowerOf(PowerOf(P - 0.3, k2) + 0.000084184960528 * Z, 1.0 / k2);
    case afOffsetRatio:
        return Finite((P - 0.3) *
                          PowerOf(1.0 + Divide(0.0000842288069 * Z, PowerOf(P - 0.3, k2), where), 1.0 / k2),
                      where);
    case afAsosExact:
        return InHgToHPa(PowerOf(PowerOf(Pin, k1) + 0.00001312603 * MetersToFeet(Z), 1.0 / k1));
    case afInchesRatio:
        return InHgToHPa(Finite((Pin - 0.01) * PowerOf(1.0 + Divide(0.0000430899 * GeopotentialHeight(Z),
                                                                    PowerOf(Pin - 0.01, k2), where),
                                                       1.0 / k2),
                                where));
    }
    return P;
}

// Returns the factor from station to sea-level pressure. TA feeds only the humidity correction and
// TB the air column's temperature; slVirtualTemperature ignores TA, and the other two ignore P.
double TWxUtils::SeaLevelReductionRatio(uint8_t RH, TSeaLevelFormula formula, double P, double Z, double TA,
                                        double TB) {
    const char* where = "TWxUtils.SeaLevelReductionRatio";
    switch (formula) {
    case slConsole: {
        // The console's own reduction, in feet and degrees Rankine.
        const double g = RH > 0 ? 1.8 * HumidityCorrection(RH, vfSonntag, TA, Z) : 0.0;
        const double Zf = MetersToFeet(Z);
        // Half the lapse over the height turns the station temperature into the column's mean. For
        // 1000 ft, 59 F and RH 0 the sum is 520.4 and the ratio about 1.0367.
        return Pow10(Divide(Zf, 122.8943111 * (DegCToDegF(TB) + 460.0 + 0.00275 * Zf / 2.0 + g), where));
    }
    case slVirtualTemperature: {
        const double H = GeopotentialHeight(Z);
        const double Tv = VirtualTemperature(RH, P, TB);
        return Finite(std::exp(Divide(0.03416319473631037 * H, Tv + 0.0065 * H / 2.0, where)), where);
    }
    case slHumidityCorrected: {
        // The correction comes in Celsius degrees, and 1.8 scales it to the Fahrenheit-sized
        // degrees of the sum below.
        const double f = RH > 0 ? 1.8 * HumidityCorrection(RH, vfBuck1996, TA, Z) : 0.0;
        const double H = GeopotentialHeight(Z);
        return Finite(std::exp(Divide(0.061454 * H, DegCToDegF(TB) + 459.7 + 0.0117 * H / 2.0 + f, where)),
                      where);
    }
    }
    return 1.0;
}
