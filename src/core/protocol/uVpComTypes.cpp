/*
 * Searches the command table row by row, by address or by command word, and turns outcome values
 * into text.
 */
#include "uVpComTypes.h"

int VpCommandIndex(PVpCommand command) {
    for (int i = 0; i < vcCommandCount; ++i) {
        // Addresses are compared, not contents, so a copy of a row gives -1.
        if (command == &VpCommands[i])
            return i;
    }
    return -1;
}

PVpCommand FindVpCommand(std::string_view text) {
    for (const TVpCommand& row : VpCommands) {
        if (row.Text == text)
            return &row;
    }
    return nullptr;
}

const char* VpComResultStatusName(TVpComResultStatus status) {
    switch (status) {
    case TVpComResultStatus::MorePackets:
        return "MorePackets";
    case TVpComResultStatus::Finished:
        return "Finished";
    case TVpComResultStatus::TimedOut:
        return "TimedOut";
    case TVpComResultStatus::Failed:
        return "Failed";
    case TVpComResultStatus::Rejected:
        return "Rejected";
    }
    // Reached only by a value outside the enumerators, such as a cast 9.
    return "Unknown";
}
