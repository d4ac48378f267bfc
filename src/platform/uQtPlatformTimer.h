// The one platform timer under the shared timer, over a QTimer. It fires on the
// thread that owns it (the main thread) through the Qt event loop.
#pragma once

#include "uClock.h"

#include <QTimer>

class TQtPlatformTimer : public IPlatformTimer {
public:
    TQtPlatformTimer();
    void SetInterval(uint32_t ms) override;
    uint32_t Interval() const override;
    void SetEnabled(bool enabled) override;
    bool Enabled() const override;

    // Binds the Qt timer factory as the process-wide one (call once in main()).
    static void InstallFactory();

private:
    QTimer mTimer;
};
