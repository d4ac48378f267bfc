#include "uQtPlatformTimer.h"

TQtPlatformTimer::TQtPlatformTimer() {
    mTimer.setTimerType(Qt::PreciseTimer);
    mTimer.setSingleShot(false);
    mTimer.setInterval(1000);
    QObject::connect(&mTimer, &QTimer::timeout, [this]() {
        if (OnTimer)
            OnTimer();
    });
}

void TQtPlatformTimer::SetInterval(uint32_t ms) {
    // QTimer takes an int; the shared timer never asks for more than ten days.
    const int clamped = ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms == 0 ? 1 : ms);
    if (mTimer.interval() == clamped)
        return;
    // setInterval on an active QTimer restarts it, which is the re-arm we want.
    mTimer.setInterval(clamped);
}

uint32_t TQtPlatformTimer::Interval() const {
    return static_cast<uint32_t>(mTimer.interval());
}

void TQtPlatformTimer::SetEnabled(bool enabled) {
    if (enabled && !mTimer.isActive())
        mTimer.start();
    else if (!enabled && mTimer.isActive())
        mTimer.stop();
}

bool TQtPlatformTimer::Enabled() const {
    return mTimer.isActive();
}

void TQtPlatformTimer::InstallFactory() {
    TRuntime::SetTimerFactory(
        []() -> std::unique_ptr<IPlatformTimer> { return std::make_unique<TQtPlatformTimer>(); });
}
