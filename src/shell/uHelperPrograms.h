// The helper programs brevio starts (skerra, Usbcycler, WeatherLink) and where they are found.
#pragma once

#include <string>

// The program file name of a helper on this platform ("skerra" -> "skerra.exe" on Windows).
std::string HelperProgramName(const std::string& baseName);

// Where to start a helper from: the folder of the brevio program first (an installed
// or freshly built program keeps its helpers beside it), then the absolute folders of
// the search path. The working folder is never searched, not even through an empty or
// relative entry of the search path: a program planted in a shared folder the user
// happens to start from must not run in our name. A candidate counts only when it is
// a file we may execute. Empty when the helper is nowhere to be found.
std::string LocateHelperProgram(const std::string& baseName);

// The program a setting names (WLLocation): a name with a folder is taken as it is,
// a relative one against the data folder; a bare name is looked up as a helper.
std::string ResolveProgramSetting(const std::string& setting);
