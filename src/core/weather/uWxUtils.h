// Meteorological formulas in metric units (°C, hPa, metres, km/h), the
// elementary unit operations they and the unit conversions share, and the
// formula selectors. Stateless: every operation is class-level.
//
// Domain errors. Arithmetic outside a formula's domain - the logarithm of a
// vapour pressure of 0 (a humidity of 0), a power of a negative base, a
// division by zero, or any result that is not a finite number - throws
// EWxDomainError. Callers that can meet such input (the LOOP decoder around
// its pressure computations) catch it and store their no-data value. Nothing
// here logs.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class EWxDomainError : public std::domain_error {
public:
    explicit EWxDomainError(const std::string& what) : std::domain_error(what) {}
};

// Altimeter setting from station pressure. Ordinals are fixed.
enum TAltimeterFormula : uint8_t {
    afAsos = 0,
    afGeopotential = 1,
    afMadis = 2,
    afOffsetRatio = 3,
    afAsosExact = 4,
    afInchesRatio = 5
};

// Reduction of station pressure to sea level. Ordinals are fixed.
enum TSeaLevelFormula : uint8_t { slConsole = 0, slVirtualTemperature = 1, slHumidityCorrected = 2 };

// Saturation vapour pressure over water. Ordinals are fixed.
enum TVaporFormula : uint8_t {
    vfSonntag = 0,
    vfBuck1996 = 1,
    vfBuck1981 = 2,
    vfBolton = 3,
    vfMagnus2377 = 4,
    vfMagnus2375 = 5,
    vfTetens = 6
};

class TWxUtils {
public:
    TWxUtils() = delete;

    // Altimeter setting (hPa) from station pressure P (hPa) at elevation Z (m).
    // An unknown formula ordinal returns P unchanged.
    static double AltimeterFromStation(TAltimeterFormula formula, double P, double Z);
    // Ratio sea-level pressure / station pressure. TA is the temperature used for
    // the humidity correction, TB the air-column temperature (°C). Unknown: 1.
    static double SeaLevelReductionRatio(uint8_t RH, TSeaLevelFormula formula, double P, double Z, double TA,
                                         double TB);
    // hPa; an unknown formula ordinal gives 0.
    static double SaturationVaporPressure(TVaporFormula formula, double T);
    static double VaporPressure(uint8_t RH, TVaporFormula formula, double T);
    // Kelvin.
    static double VirtualTemperature(uint8_t RH, double P, double T);
    static double HumidityCorrection(uint8_t RH, TVaporFormula formula, double T, double Z);
    // °C. Throws EWxDomainError for RH 0 (vapour pressure 0).
    static double DewPoint(uint8_t RH, TVaporFormula formula, double T);
    // North American wind chill index (2001), °C, wind in km/h.
    static double WindChill(double T, double windKmh);
    // NWS (Rothfusz) heat index with its two adjustments, °C.
    static double HeatIndex(uint8_t RH, double T);
    static double Humidex(uint8_t RH, double T);
    // Geopotential metres of a geometric elevation in metres.
    static double GeopotentialHeight(double Z);

    static double DegFToDegC(double x) { return (x - 32.0) * 5.0 / 9.0; }
    static double DegCToDegF(double x) { return x * 9.0 / 5.0 + 32.0; }
    static double DegCToKelvin(double x) { return x + 273.15; }
    static double InHgToHPa(double x) { return x / 0.02953; }
    static double HPaToInHg(double x) { return x * 0.02953; }
    static double FeetToMeters(double x) { return x * 0.3048; }
    static double MetersToFeet(double x) { return x / 0.3048; }
    static double InchesToMm(double x) { return x * 25.4; }
    static double MmToInches(double x) { return x / 25.4; }
    static double MphToKmh(double x) { return x * 1.609344; }

    // 1 for exponent 0; 0 for base 0 with a positive exponent; otherwise
    // exp(exponent * ln(base)). A negative base (or base 0 with a negative
    // exponent) throws EWxDomainError: there is no integer-exponent case.
    static double PowerOf(double base, double exponent);
};
