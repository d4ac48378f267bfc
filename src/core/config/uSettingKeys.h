#pragma once

// The settings store's table of keys: every key, its section and the member that holds
// it, in the order loading reads them, and the order in which saving writes the sections.
// For the settings store's own files only.

#include "uSettings.h"

#include <span>
#include <variant>

namespace settings_keys {

using TField =
    std::variant<bool TSettings::*, uint8_t TSettings::*, uint16_t TSettings::*, int32_t TSettings::*,
                 std::string TSettings::*, TUnitsTemp TSettings::*, TUnitsWind TSettings::*,
                 TUnitsWindDir TSettings::*, TUnitsBarometer TSettings::*, TUnitsRain TSettings::*,
                 TUnitsRainRate TSettings::*, TUnitsDistance TSettings::*, double TSettings::*>;

struct TKey {
    const char* Section;
    const char* Key;
    TField Field;
};

// Every key, in the order Load reads them.
std::span<const TKey> Keys();

// The sections in the order Save writes them, Observations last.
std::span<const char* const> SaveOrder();

} // namespace settings_keys
