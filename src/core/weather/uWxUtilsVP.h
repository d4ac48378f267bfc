// Inversion of the console's own sea-level reduction: the console reports a
// sea-level barometer; this turns it back into station pressure.
#pragma once

#include <cstdint>

class TWxUtilsVP {
public:
    TWxUtilsVP() = delete;

    // VT: the console's column (virtual) temperature, whole °F; Barometer: the
    // console's sea-level reading, inHg; Z: elevation, ft; C: the humidity
    // correction term (TWxUtilsUS::HumidityCorrection with vfSonntag), added to
    // the column temperature unscaled. Station pressure in inHg. Throws
    // EWxDomainError when the reduction cannot be computed.
    static double StationFromConsoleBarometer(int32_t VT, double Barometer, double Z, double C);
};
