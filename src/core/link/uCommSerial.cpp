/*
 * Fills in port number, port name and baud rate for a serial transport, deriving the name from the
 * number or the number from the name.
 */
#include "uCommSerial.h"

#include "uDiagnostic.h"

#include <algorithm>

TCommSerial::TCommSerial(int32_t portNumber, int32_t baudRate) {
    TMethodTrace trace("TCommSerial.Create(int,int)");
    PortNumber = portNumber;
    BaudRate = baudRate;
    PortName = "COM" + std::to_string(portNumber);
}

TCommSerial::TCommSerial(const std::string& portName, int32_t baudRate) {
    TMethodTrace trace("TCommSerial.Create(str,int)");
    BaudRate = baudRate;
    PortName = portName;
    // "COM12" keeps its number; a device path has none.
    PortNumber = 0;
    // A bare "COM" must fail the length test, because all_of accepts an empty range and stoi would
    // then throw.
    if (portName.size() > 3 && portName.compare(0, 3, "COM") == 0 &&
        std::all_of(portName.begin() + 3, portName.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        portName.size() <= 12)
        PortNumber = std::stoi(portName.substr(3));
}
