// Binds every platform seam of the core to its Qt implementation: the timer under the
// shared timer, the serial and TCP transports, HTTP GET, the MQTT client, the process runner, e-mail, the
// regional formats and the program file name. Programs create one right after
// their QCoreApplication and keep it for their whole run.
#pragma once

#include <memory>

class TCurlMailer;
class TQtProcessRunner;

class TPlatformSetup {
public:
    TPlatformSetup();
    ~TPlatformSetup();
    TPlatformSetup(const TPlatformSetup&) = delete;
    TPlatformSetup& operator=(const TPlatformSetup&) = delete;

private:
    std::unique_ptr<TQtProcessRunner> mRunner;
    std::unique_ptr<TCurlMailer> mMailer;
};
