#include "uWxUtilsUS.h"

namespace {
using W = TWxUtils;

double Divide(double a, double b) {
    if (b == 0.0)
        throw EWxDomainError("TWxUtilsUS.StationFromSeaLevel: division by zero");
    return a / b;
}
} // namespace

double TWxUtilsUS::AltimeterFromStation(TAltimeterFormula formula, double P, double Z) {
    return W::HPaToInHg(W::AltimeterFromStation(formula, W::InHgToHPa(P), W::FeetToMeters(Z)));
}

double TWxUtilsUS::SeaLevelReductionRatio(uint8_t RH, TSeaLevelFormula formula, double P, double Z, double TA,
                                          double TB) {
    return W::SeaLevelReductionRatio(RH, formula, W::InHgToHPa(P), W::FeetToMeters(Z), W::DegFToDegC(TA),
                                     W::DegFToDegC(TB));
}

double TWxUtilsUS::SeaLevelFromStation(uint8_t RH, TSeaLevelFormula formula, double P, double Z, double TA,
                                       double TB) {
    return P * SeaLevelReductionRatio(RH, formula, P, Z, TA, TB);
}

double TWxUtilsUS::StationFromSeaLevel(uint8_t RH, TSeaLevelFormula formula, double SLP, double Z, double TA,
                                       double TB) {
    return Divide(SLP, SeaLevelReductionRatio(RH, formula, SLP, Z, TA, TB));
}

double TWxUtilsUS::HumidityCorrection(uint8_t RH, TVaporFormula formula, double T, double Z) {
    return W::HumidityCorrection(RH, formula, W::DegFToDegC(T), W::FeetToMeters(Z));
}

double TWxUtilsUS::DewPoint(uint8_t RH, TVaporFormula formula, double T) {
    return W::DegCToDegF(W::DewPoint(RH, formula, W::DegFToDegC(T)));
}

double TWxUtilsUS::WindChill(double T, double windMph) {
    // Same thresholds as the metric formula, in the console's units, so a value
    // that needs no chill comes back exactly as it went in.
    if (T >= 50.0 || windMph <= 3.0)
        return T;
    return W::DegCToDegF(W::WindChill(W::DegFToDegC(T), W::MphToKmh(windMph)));
}

double TWxUtilsUS::HeatIndex(uint8_t RH, double T) {
    return W::DegCToDegF(W::HeatIndex(RH, W::DegFToDegC(T)));
}

double TWxUtilsUS::Humidex(uint8_t RH, double T) {
    return W::DegCToDegF(W::Humidex(RH, W::DegFToDegC(T)));
}
