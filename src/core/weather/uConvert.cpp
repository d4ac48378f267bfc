/*
 * Converts readings from one unit to another, choosing the arithmetic from the pair of enumeration
 * members. An equal pair returns at once, so no rounding creeps in. Two-unit quantities then test
 * both directions; wind speed and rain rate pass through a middle unit, mph or inches per hour,
 * while pressure is chosen pair by pair. The functions keep no state and need no order of calls.
 */
#include "uConvert.h"

#include "uDiagnostic.h"
#include "uWxUtils.h"

namespace {
using W = TWxUtils;

const char* const kUnhandled = "unhandled units of measure";

void Unhandled(const char* operation) {
    TDiagnostic::Instance().ReportBug(std::string("TConvertUtils.") + operation, kUnhandled);
}
} // namespace

float TConvertUtils::Temp(float value, TUnitsTemp from, TUnitsTemp to) {
    if (from == to)
        return value;
    if (from == utFahrenheit && to == utCelsius)
        return static_cast<float>(W::DegFToDegC(value));
    if (from == utCelsius && to == utFahrenheit)
        return static_cast<float>(W::DegCToDegF(value));
    Unhandled("Temp");
    return value;
}

float TConvertUtils::Wind(float value, TUnitsWind from, TUnitsWind to) {
    if (from == to)
        return value;
    // Straight through metres and seconds, so 36 km/h gives 10 m/s; the two mph factors in a row
    // would give about 9.999997.
    if (from == uwKmh && to == uwMps)
        return static_cast<float>(static_cast<double>(value) * 1000.0 / 3600.0);
    if (from == uwMps && to == uwKmh)
        return static_cast<float>(static_cast<double>(value) * 3600.0 / 1000.0);

    // Each unit needs just a factor to mph and one back, not a factor for each pair. The middle
    // value is cut to float before the second step: 10 knots become 11.5155 mph, then about 18.532
    // km/h.
    float mph;
    switch (from) {
    case uwMph:
        mph = value;
        break;
    case uwFps:
        mph = static_cast<float>(value * 0.681818);
        break;
    case uwKmh:
        mph = static_cast<float>(value * 0.621371);
        break;
    case uwMps:
        mph = static_cast<float>(value * 2.23694);
        break;
    case uwKnots:
        mph = static_cast<float>(value * 1.15155);
        break;
    default:
        Unhandled("Wind");
        mph = value;
        break;
    }
    switch (to) {
    case uwMph:
        return mph;
    case uwFps:
        return static_cast<float>(mph * 1.46667);
    case uwKmh:
        return static_cast<float>(mph * 1.609344);
    case uwMps:
        return static_cast<float>(mph * 0.44704);
    case uwKnots:
        return static_cast<float>(mph * 0.868391);
    }
    Unhandled("Wind");
    return value;
}

uint16_t TConvertUtils::WindDir(uint16_t value, TUnitsWindDir from, TUnitsWindDir to) {
    if (from == to)
        return value;
    if (from == udDegrees && to == udCompass) {
        // 22.5-degree sectors centred on the points: 0..11 is N, 12..33 NNE, 349..360 N again.
        unsigned p = (2u * value + 22u) / 45u;
        // Sector 16 is north again: 349 gives 720 / 45 = 16, masked to 0. The mask also folds
        // values beyond a full turn, so 382 gives 786 / 45 = 17 and then 1, the same point as 22.
        if (p > 15)
            p &= 15u;
        return static_cast<uint16_t>(p);
    }
    // Times 22.5 in integers, the half degree dropped: point 1 gives 22 and point 15 gives 337,
    // and both convert back to the same point.
    if (from == udCompass && to == udDegrees)
        return static_cast<uint16_t>((static_cast<unsigned>(value) * 45u) >> 1);
    Unhandled("WindDir");
    return value;
}

float TConvertUtils::Barometer(float value, TUnitsBarometer from, TUnitsBarometer to) {
    if (from == to)
        return value;
    const bool fromHPa = from == ubMillibar || from == ubHectoPascal;
    const bool toHPa = to == ubMillibar || to == ubHectoPascal;
    // Needed because the branches below take whatever is neither inHg nor hPa for mmHg. The
    // enumeration is unsigned, so an upper bound is enough.
    const bool known = from <= ubMmHg && to <= ubMmHg;
    if (known) {
        // Millibar and hectopascal are one size under two ordinals, which the equality test above
        // does not catch.
        if (fromHPa && toHPa)
            return value;
        if (from == ubInHg)
            return static_cast<float>(toHPa ? W::InHgToHPa(value) : W::InchesToMm(value));
        if (fromHPa)
            return static_cast<float>(to == ubInHg ? W::HPaToInHg(value) : value * 0.750062);
        // from mmHg
        return static_cast<float>(to == ubInHg ? W::MmToInches(value) : value * 1.333224);
    }
    Unhandled("Barometer");
    return value;
}

float TConvertUtils::Rain(float value, TUnitsRain from, TUnitsRain to) {
    if (from == to)
        return value;
    if (from == urInches && to == urMillimeters)
        return static_cast<float>(W::InchesToMm(value));
    if (from == urMillimeters && to == urInches)
        return static_cast<float>(W::MmToInches(value));
    Unhandled("Rain");
    return value;
}

float TConvertUtils::RainRate(float value, TUnitsRainRate from, TUnitsRainRate to) {
    if (from == to)
        return value;
    // Held as double, so narrowing to float happens once, at the return. 0.02 inches per minute
    // become 1.2 inches per hour here.
    double inh;
    switch (from) {
    case urrInchPerHour:
        inh = value;
        break;
    case urrInchPerMinute:
        inh = value * 60.0;
        break;
    case urrMmPerHour:
        inh = W::MmToInches(value);
        break;
    case urrMmPerMinute:
        inh = W::MmToInches(value) * 60.0;
        break;
    default:
        Unhandled("RainRate");
        inh = value;
        break;
    }
    switch (to) {
    case urrInchPerHour:
        return static_cast<float>(inh);
    case urrInchPerMinute:
        return static_cast<float>(inh / 60.0);
    case urrMmPerHour:
        return static_cast<float>(W::InchesToMm(inh));
    case urrMmPerMinute:
        return static_cast<float>(W::InchesToMm(inh) / 60.0);
    }
    Unhandled("RainRate");
    return value;
}

uint8_t TConvertUtils::LeafWetness(uint8_t value, TUnitsLeafWetness from, TUnitsLeafWetness to) {
    if (from == to)
        return value;
    // The product is computed as int and cannot overflow; 15 gives 100 and 7 gives 46. Truncation
    // loses on the way back: 46 percent is 690 / 100, index 6.
    if (from == ulwIndex && to == ulwPercent)
        return static_cast<uint8_t>(value * 100 / 15);
    if (from == ulwPercent && to == ulwIndex)
        return static_cast<uint8_t>(value * 15 / 100);
    Unhandled("LeafWetness");
    return value;
}

float TConvertUtils::Distance(float value, TUnitsDistance from, TUnitsDistance to) {
    if (from == to)
        return value;
    if (from == udsFeet && to == udsMeters)
        return static_cast<float>(W::FeetToMeters(value));
    if (from == udsMeters && to == udsFeet)
        return static_cast<float>(W::MetersToFeet(value));
    Unhandled("Distance");
    return value;
}

TDateTime TConvertUtils::DateTime(TDateTime value, TUnitsDateTime from, TUnitsDateTime to) {
    if (from == to)
        return value;
    if (from == utzLocal && to == utzUtc)
        return TRuntime::Clock().LocalToUtc(value);
    if (from == utzUtc && to == utzLocal)
        return TRuntime::Clock().UtcToLocal(value);
    Unhandled("DateTime");
    return value;
}
