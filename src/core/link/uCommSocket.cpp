/*
 * Stores address and port and joins them into a port name such as "host:80".
 */
#include "uCommSocket.h"

#include "uDiagnostic.h"

TCommSocket::TCommSocket(const std::string& address, int32_t port) {
    TMethodTrace trace("TCommSocket.Create(str,int)");
    PortNumber = port;
    Address = address;
    PortName = address + ":" + std::to_string(port);
}
