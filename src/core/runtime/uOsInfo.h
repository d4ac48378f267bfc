// What the start-up banner says about the running operating system.
#pragma once

#include <string>

// "Windows version" on Windows, "OS version" elsewhere.
std::string OsVersionLabel();
// On Windows the classic "Windows <name> (v. major.minor.build sp)"; elsewhere the same
// shape with the system's name, e.g. "Linux (v. 6.1.0-18-amd64 x86_64)".
std::string OsVersionText();
// The computer's network name ("" when the system does not say); it tells two
// machines apart where a name must be unique among them (an MQTT client id).
std::string OsHostName();
