/*
 * Picks the transport per connection from its settings: Tcp gives a socket, any other kind a
 * serial port.
 */
#include "uPlatformComm.h"

#include "uCommFactory.h"
#include "uCommQtSerial.h"
#include "uCommQtSocket.h"

void RegisterPlatformComm() {
    TCommFactory::Set([](const TCommSettings& s) -> std::unique_ptr<TComm> {
        if (s.Kind == TCommKind::Tcp)
            return std::make_unique<TCommQtSocket>(s.Address, s.PortNumber);
        return std::make_unique<TCommQtSerial>(s.SerialPort, s.HardwareFlow, s.BaudRate);
    });
}
