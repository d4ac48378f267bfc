// Integration tests run inside a real Qt event loop, with the Qt timer under the
// shared timer, as the programs do.
#include "uQtPlatformTimer.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TQtPlatformTimer::InstallFactory();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
