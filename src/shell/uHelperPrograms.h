// The helper programs brevio starts (skerra, Usbcycler) and where they are found.
#pragma once

#include <string>

// The program file name of a helper on this platform ("skerra" -> "skerra.exe" on Windows).
std::string HelperProgramName(const std::string& baseName);

// Where to start a helper from: the working folder first (the helper shares its files
// with us there), then the folder of the brevio program (an installed or freshly built
// program keeps its helpers beside it), else the bare name so the process runner looks
// along the search path. A candidate counts only when it is a file we may execute.
// The helper always runs in our working folder, wherever it was found.
std::string LocateHelperProgram(const std::string& baseName);
