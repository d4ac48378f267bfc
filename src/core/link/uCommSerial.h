// The base of the serial transports.
#pragma once

#include "uComm.h"

// A transport over a serial port. The port is named either by its number
// ("COM" + number) or by a device name such as /dev/ttyUSB0.
class TCommSerial : public TComm {
public:
    TCommSerial(int32_t portNumber, int32_t baudRate);
    TCommSerial(const std::string& portName, int32_t baudRate);
    int32_t BaudRate = 0;
};
