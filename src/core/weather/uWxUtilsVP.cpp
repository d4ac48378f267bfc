#include "uWxUtilsVP.h"

#include "uWxUtilsUS.h"

double TWxUtilsVP::StationFromConsoleBarometer(int32_t VT, double Barometer, double Z, double C) {
    // With RH 0 the reduction adds no humidity term of its own; the console's
    // correction goes into the column temperature as it is.
    return TWxUtilsUS::StationFromSeaLevel(0, slConsole, Barometer, Z, VT, VT + C);
}
