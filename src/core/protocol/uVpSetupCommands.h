// Command rows for the console setup exchanges. The general table keeps its
// rows as the program has always used them; a console answers SETPER, START and
// STOP with an ACK, not with the "OK" line those rows expect, so setup sends them
// through these rows. Like the table's, each row has one address program-wide;
// the client recognises none of them specially except LPS, which it streams as
// it streams LOOP.
#pragma once

#include "uVpComTypes.h"

inline constexpr TVpCommand VpSetPerCommand = {"SETPER", "Set Archive Interval", 200, 0, detail::kAck, 0,
                                               "!"};
inline constexpr TVpCommand VpStartCommand = {"START", "Start Archiving", 200, 0, detail::kAck, 0, "!"};
inline constexpr TVpCommand VpStopCommand = {"STOP", "Stop Archiving", 200, 0, detail::kAck, 0, "!"};
// "LPS 3 n": LOOP and LOOP2 in turn; consoles before firmware 1.90 answer "!".
inline constexpr TVpCommand VpLpsCommand = {
    "LPS", "Get Live Sensor Data (LOOP and LOOP2)", 1000, 0, detail::kAck, 0, "!"};
// NVER: the firmware version ("1.90"), which tells whether the console knows LPS.
inline constexpr TVpCommand VpNverCommand = {
    "NVER", "Get Firmware Version Number", 250, -1, detail::kOk, 1, detail::kNone};
