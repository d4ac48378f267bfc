// The formulas of TWxUtils in the console's units: °F, inches of mercury, feet,
// mph. Each converts its arguments to metric, calls the metric formula and
// converts the result back. Domain errors throw EWxDomainError (see uWxUtils.h).
#pragma once

#include "uWxUtils.h"

class TWxUtilsUS {
public:
    TWxUtilsUS() = delete;

    static double AltimeterFromStation(TAltimeterFormula formula, double P, double Z);
    static double SeaLevelReductionRatio(uint8_t RH, TSeaLevelFormula formula, double P, double Z, double TA,
                                         double TB);
    static double SeaLevelFromStation(uint8_t RH, TSeaLevelFormula formula, double P, double Z, double TA,
                                      double TB);
    static double StationFromSeaLevel(uint8_t RH, TSeaLevelFormula formula, double SLP, double Z, double TA,
                                      double TB);
    // The correction term itself is returned unconverted.
    static double HumidityCorrection(uint8_t RH, TVaporFormula formula, double T, double Z);
    static double DewPoint(uint8_t RH, TVaporFormula formula, double T);
    static double WindChill(double T, double windMph);
    static double HeatIndex(uint8_t RH, double T);
    static double Humidex(uint8_t RH, double T);
};
