// Who makes the transport. The core cannot create platform objects, so the port
// manager asks this registry: the program registers its serial and TCP
// transports at start-up, tests register the in-process simulator's.
#pragma once

#include "uComm.h"

#include <functional>
#include <memory>
#include <string>

enum class TCommKind { Serial, Tcp };

struct TCommSettings {
    TCommKind Kind = TCommKind::Serial;
    // Serial: "COM" + number, or a device path (/dev/ttyUSB0); PortNumber is the
    // number of a "COMn" name (0 for a path).
    std::string SerialPort;
    int32_t PortNumber = 0;
    int32_t BaudRate = 19200;
    bool HardwareFlow = false;
    // TCP: host name or address and port (PortNumber holds the port).
    std::string Address;

    static TCommSettings Serial(int32_t portNumber, int32_t baudRate, bool hardwareFlow);
    static TCommSettings Serial(const std::string& port, int32_t baudRate, bool hardwareFlow);
    static TCommSettings Tcp(const std::string& address, int32_t port);
};

using TCommFactoryFunction = std::function<std::unique_ptr<TComm>(const TCommSettings&)>;

class TCommFactory {
public:
    // Replaces the registered factory; an empty one unregisters.
    static void Set(TCommFactoryFunction factory);
    static bool IsSet();
    // The transport for the settings, or null when no factory is registered or
    // it could not make one.
    static std::unique_ptr<TComm> Create(const TCommSettings& settings);
};
