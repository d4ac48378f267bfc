// Why a serial device refused to open with a permission error. The serial layer
// gives one error for two different causes: the device is locked by a program
// that has it open (another program, or a second copy of Brevio), and the user
// may not open the device at all. Only the second is fixed by joining the
// device's group, so the owner must be told which one it is.
#pragma once

#include <cstdint>
#include <string>

struct TSerialRefusal {
    enum TKind : uint8_t {
        Unknown, // neither a holder nor a refusal could be found
        InUse,   // another process has the device open or holds its lock
        Denied,  // the system refuses the user the device itself
    };
    TKind Kind = Unknown;
    int64_t Pid = 0;     // the holder, when known (0 otherwise)
    std::string Program; // the holder's program name, when known
    bool OwnProcess = false;
};

// Looks at the lock files (LCK..name under the usual lock folders), the processes
// that have the device open, and what the system says to an open of the device.
TSerialRefusal ExplainSerialRefusal(const std::string& devicePath);

// The owner's text for a refusal: who holds the port, or the group hint.
std::string SerialRefusalText(const TSerialRefusal& refusal);
