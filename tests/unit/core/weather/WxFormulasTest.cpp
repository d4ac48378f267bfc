#include "uWxUtils.h"
#include "uWxUtilsUS.h"
#include "uWxUtilsVP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using W = TWxUtils;
using US = TWxUtilsUS;

struct Expect {
    const char* name;
    std::function<double()> compute;
    double value;
    double tolerance;
};

void RunTable(const std::vector<Expect>& cases) {
    for (const auto& c : cases)
        EXPECT_NEAR(c.compute(), c.value, c.tolerance) << c.name;
}

TEST(WxFormulas, SaturationVaporPressureEveryVariantAt20C) {
    RunTable({
        {"Sonntag", [] { return W::SaturationVaporPressure(vfSonntag, 20); }, 23.326, 0.0005},
        {"Buck1996", [] { return W::SaturationVaporPressure(vfBuck1996, 20); }, 23.3834, 0.00005},
        {"Buck1981", [] { return W::SaturationVaporPressure(vfBuck1981, 20); }, 23.3728, 0.00005},
        {"Bolton", [] { return W::SaturationVaporPressure(vfBolton, 20); }, 23.3695, 0.00005},
        {"Magnus2377", [] { return W::SaturationVaporPressure(vfMagnus2377, 20); }, 23.3483, 0.00005},
        {"Magnus2375", [] { return W::SaturationVaporPressure(vfMagnus2375, 20); }, 23.352, 0.0005},
        {"Tetens", [] { return W::SaturationVaporPressure(vfTetens, 20); }, 23.3809, 0.00005},
        {"ordinal 7", [] { return W::SaturationVaporPressure(static_cast<TVaporFormula>(7), 20); }, 0, 0},
        {"vapour pressure is RH share", [] { return W::VaporPressure(50, vfSonntag, 20); }, 11.663, 0.0005},
    });
}

TEST(WxFormulas, ComfortIndices) {
    RunTable({
        {"DewPoint 50% 20C", [] { return W::DewPoint(50, vfSonntag, 20); }, 9.256, 0.0005},
        {"DewPoint US 50% 68F", [] { return US::DewPoint(50, vfSonntag, 68); }, 48.66, 0.005},
        {"DewPoint other inversion", [] { return W::DewPoint(100, vfMagnus2377, 20); }, 20.0, 0.01},
        {"WindChill -10C 20km/h", [] { return W::WindChill(-10, 20); }, -17.86, 0.005},
        {"WindChill at 10C threshold", [] { return W::WindChill(10, 40); }, 10, 0},
        {"WindChill at 4.8 km/h", [] { return W::WindChill(0, 4.8); }, 0, 0},
        {"WindChill US 49F 3mph", [] { return US::WindChill(49, 3); }, 49, 0},
        {"WindChill US 50F 20mph", [] { return US::WindChill(50, 20); }, 50, 0},
        {"WindChill US = metric", [] { return US::WindChill(14, 12.4274); },
         W::DegCToDegF(W::WindChill(-10, 20)), 0.001},
        {"HeatIndex 90F 60%", [] { return US::HeatIndex(60, 90); }, 99.68, 0.005},
        {"HeatIndex 90F 10% (dry adj.)", [] { return US::HeatIndex(10, 90); }, 85.28, 0.005},
        {"HeatIndex 85F 90% (humid adj.)", [] { return US::HeatIndex(90, 85); }, 101.78, 0.005},
        {"HeatIndex below 80F", [] { return US::HeatIndex(50, 79.9); }, 79.9, 1e-9},
        {"Humidex 70% 30C", [] { return W::Humidex(70, 30); }, 40.91, 0.005},
        {"Humidex has no lower limit", [] { return W::Humidex(50, -20); }, -25.208, 0.0005},
    });
}

TEST(WxFormulas, AltimeterSettings) {
    RunTable({
        {"afAsos", [] { return W::AltimeterFromStation(afAsos, 1000, 100); }, 1012.03, 0.005},
        {"afGeopotential", [] { return W::AltimeterFromStation(afGeopotential, 1000, 100); }, 1011.94, 0.005},
        {"afMadis", [] { return W::AltimeterFromStation(afMadis, 1000, 100); }, 1011.64, 0.005},
        {"afOffsetRatio", [] { return W::AltimeterFromStation(afOffsetRatio, 1000, 100); }, 1011.65, 0.005},
        {"afAsosExact", [] { return W::AltimeterFromStation(afAsosExact, 1000, 100); }, 1011.94, 0.005},
        {"afInchesRatio", [] { return W::AltimeterFromStation(afInchesRatio, 1000, 100); }, 1011.61, 0.005},
        {"ordinal 6", [] { return W::AltimeterFromStation(static_cast<TAltimeterFormula>(6), 1000, 100); },
         1000, 0},
        {"US afAsos", [] { return US::AltimeterFromStation(afAsos, 29.50, 500); }, 30.041, 0.0005},
    });
}

TEST(WxFormulas, SeaLevelReduction) {
    RunTable({
        {"slConsole", [] { return W::SeaLevelReductionRatio(50, slConsole, 1000, 100, 20, 15); }, 1.011851,
         5e-7},
        {"slVirtualTemperature",
         [] { return W::SeaLevelReductionRatio(50, slVirtualTemperature, 1000, 100, 20, 15); }, 1.011874,
         5e-7},
        {"slHumidityCorrected",
         [] { return W::SeaLevelReductionRatio(50, slHumidityCorrected, 1000, 100, 20, 15); }, 1.011851,
         5e-7},
        {"ordinal 3",
         [] { return W::SeaLevelReductionRatio(50, static_cast<TSeaLevelFormula>(3), 1000, 100, 20, 15); }, 1,
         0},
        {"console inversion", [] { return TWxUtilsVP::StationFromConsoleBarometer(60, 30.00, 500, 0.5); },
         29.4656, 0.00005},
        {"GeopotentialHeight", [] { return W::GeopotentialHeight(1000); }, 999.8427, 0.00005},
        {"PowerOf(0,0)", [] { return W::PowerOf(0, 0); }, 1, 0},
        {"PowerOf(0,2)", [] { return W::PowerOf(0, 2); }, 0, 0},
        {"PowerOf(-2,0)", [] { return W::PowerOf(-2, 0); }, 1, 0},
        {"PowerOf(2,10)", [] { return W::PowerOf(2, 10); }, 1024, 1e-9},
    });
}

TEST(WxFormulas, UsSeaLevelRoundTripAndHumidityTerm) {
    // Station -> sea level -> station gives the pressure back for the formulas
    // where the pressure argument plays no part.
    for (auto f : {slConsole, slHumidityCorrected}) {
        const double slp = US::SeaLevelFromStation(60, f, 29.0, 1200, 70, 65);
        EXPECT_NEAR(US::StationFromSeaLevel(60, f, slp, 1200, 70, 65), 29.0, 1e-9) << int(f);
        EXPECT_GT(slp, 29.0);
    }
    // The humidity term is returned as computed in metric, not converted.
    EXPECT_DOUBLE_EQ(US::HumidityCorrection(50, vfSonntag, 68, 328.08398950131234),
                     W::HumidityCorrection(50, vfSonntag, 20, 100));
    // A dry column (RH 0) adds no humidity term: the ratio grows with humidity.
    EXPECT_LT(W::SeaLevelReductionRatio(90, slConsole, 1000, 500, 30, 30),
              W::SeaLevelReductionRatio(0, slConsole, 1000, 500, 30, 30));
}

TEST(WxFormulas, ElementaryConversionsAreExact) {
    EXPECT_DOUBLE_EQ(W::DegFToDegC(212), 100);
    EXPECT_DOUBLE_EQ(W::DegCToDegF(-40), -40);
    EXPECT_DOUBLE_EQ(W::DegCToKelvin(0), 273.15);
    EXPECT_DOUBLE_EQ(W::InHgToHPa(0.02953), 1);
    EXPECT_DOUBLE_EQ(W::HPaToInHg(1000), 29.53);
    EXPECT_DOUBLE_EQ(W::FeetToMeters(1000), 304.8);
    EXPECT_DOUBLE_EQ(W::MetersToFeet(304.8), 1000);
    EXPECT_DOUBLE_EQ(W::InchesToMm(2), 50.8);
    EXPECT_DOUBLE_EQ(W::MmToInches(50.8), 2);
    EXPECT_DOUBLE_EQ(W::MphToKmh(10), 16.09344);
}

// Domain errors surface as EWxDomainError, which the LOOP decoder catches.
TEST(WxFormulas, DomainErrorsThrowTheDocumentedType) {
    const std::vector<std::pair<const char*, std::function<double()>>> cases = {
        {"dew point at RH 0", [] { return W::DewPoint(0, vfSonntag, 20); }},
        {"US dew point at RH 0", [] { return US::DewPoint(0, vfSonntag, 68); }},
        {"dew point, unknown vapour formula",
         [] { return W::DewPoint(50, static_cast<TVaporFormula>(9), 20); }},
        {"negative base", [] { return W::PowerOf(-8, 1.0 / 3); }},
        {"zero base, negative exponent", [] { return W::PowerOf(0, -1); }},
        {"altimeter of a pressure below the offset",
         [] { return W::AltimeterFromStation(afMadis, 0.1, 100); }},
        {"altimeter of a negative pressure", [] { return W::AltimeterFromStation(afAsos, -5, 100); }},
        {"virtual temperature at pressure 0", [] { return W::VirtualTemperature(50, 0, 20); }},
        {"vapour pressure at the pole of the formula",
         [] { return W::SaturationVaporPressure(vfSonntag, -243.12); }},
        {"console reduction ratio underflowing to 0",
         [] { return TWxUtilsVP::StationFromConsoleBarometer(-500, 30, 29000, 0); }},
    };
    for (const auto& c : cases)
        EXPECT_THROW(c.second(), EWxDomainError) << c.first;
    // Catchable as the standard base as well.
    EXPECT_THROW(W::DewPoint(0, vfSonntag, 20), std::domain_error);
}

} // namespace
