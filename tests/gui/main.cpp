// Window tests need an application object; the offscreen platform (set by ctest) means no
// display is needed. Time is virtual: each test binds its own clock (VirtualTimeTest).
#include "uGuiApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own application class, so exceptions reaching the event loop
    // are handled as in the program.
    TGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
