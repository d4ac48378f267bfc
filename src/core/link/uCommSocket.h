// The base of the TCP transports.
#pragma once

#include "uComm.h"

// A transport over TCP to a network data logger.
class TCommSocket : public TComm {
public:
    TCommSocket(const std::string& address, int32_t port);
    std::string Address;
};
