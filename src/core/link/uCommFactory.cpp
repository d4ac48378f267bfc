/*
 * Builds settings records for serial and TCP links and keeps the one factory function that turns
 * them into transports. Set has to come before Create, which otherwise returns null; a standard
 * exception from the factory is logged and also becomes null.
 */
#include "uCommFactory.h"

#include "uDiagnostic.h"

namespace {
// The static is built on first use, so registration works even from another file's static
// initialisation.
TCommFactoryFunction& Registered() {
    static TCommFactoryFunction factory;
    return factory;
}
} // namespace

TCommSettings TCommSettings::Serial(int32_t portNumber, int32_t baudRate, bool hardwareFlow) {
    TCommSettings s;
    s.Kind = TCommKind::Serial;
    s.SerialPort = "COM" + std::to_string(portNumber);
    s.PortNumber = portNumber;
    s.BaudRate = baudRate;
    s.HardwareFlow = hardwareFlow;
    return s;
}

TCommSettings TCommSettings::Serial(const std::string& port, int32_t baudRate, bool hardwareFlow) {
    TCommSettings s;
    s.Kind = TCommKind::Serial;
    s.SerialPort = port;
    s.BaudRate = baudRate;
    s.HardwareFlow = hardwareFlow;
    // At most 12 characters leaves nine digits, which fit an int, so stoi cannot overflow: "COM12"
    // gives 12, while "/dev/ttyUSB0" leaves the number at 0.
    if (port.size() > 3 && port.size() <= 12 && port.compare(0, 3, "COM") == 0 &&
        port.find_first_not_of("0123456789", 3) == std::string::npos)
        s.PortNumber = std::stoi(port.substr(3));
    return s;
}

TCommSettings TCommSettings::Tcp(const std::string& address, int32_t port) {
    TCommSettings s;
    s.Kind = TCommKind::Tcp;
    s.Address = address;
    s.PortNumber = port;
    return s;
}

void TCommFactory::Set(TCommFactoryFunction factory) {
    Registered() = std::move(factory);
}

bool TCommFactory::IsSet() {
    return static_cast<bool>(Registered());
}

std::unique_ptr<TComm> TCommFactory::Create(const TCommSettings& settings) {
    TMethodTrace trace("TCommFactory.Create(rec)");
    if (!Registered())
        return nullptr;
    try {
        return Registered()(settings);
    } catch (const std::exception& e) {
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Error,
                                       std::string("TCommFactory.Create(rec): ") + e.what());
        return nullptr;
    }
}
