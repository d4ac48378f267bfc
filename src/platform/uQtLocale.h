// Fills the core's regional formats (decimal separator, short date, short and long
// time) from the system locale, so display texts and the log follow the user's
// settings as the program's texts do on a desktop.
#pragma once

#include <string>

class QLocale;

// Translates a Qt date/time format ("M/d/yy", "HH:mm:ss AP") into the core's pattern
// tokens ("m/d/yy", "hh:nn:ss am/pm"). Literal text is kept quoted.
std::string QtFormatToPattern(const std::string& qtFormat);

// Sets FormatSettings() from the locale (the system locale when none is given).
void InstallLocaleFormatSettings();
void InstallLocaleFormatSettings(const QLocale& locale);
