// The headless front end's standard error suits a service journal: the log line of
// every LOOP packet stays out of it unless verbose; everything else comes through.
#include "VirtualTime.h"

#include "uHeadless.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {
std::string Written(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    return text;
}
} // namespace

class HeadlessTest : public VirtualTimeTest {};

TEST_F(HeadlessTest, PerPacketLogLinesOnlyWhenVerbose) {
    struct Case {
        TDiagnosticLevel level;
        const char* message;
        bool perPacket;  // the line of every packet of a healthy stream
        bool quietShows; // without --verbose
    } cases[] = {
        {TDiagnosticLevel::Info, "Console: Received Live Sensor Data packet 7", true, false},
        {TDiagnosticLevel::Info,
         "Console: Received Live Sensor Data packet 8 (2.500 seconds since last packet)", true, false},
        {TDiagnosticLevel::Warning, "Console: Did not receive expected Live Sensor Data packet", false, true},
        {TDiagnosticLevel::Info, "Connected to 127.0.0.1:5511", false, true},
    };
    TDiagnostic& diag = TDiagnostic::Instance();
    // The fixture's capture takes every line; here only the front end may listen.
    diag.RemoveListenerRoutine(RoutineOf<&TLogCapture::Receive>());
    const size_t before = diag.ListenerCount();
    ASSERT_FALSE(diag.WantsPerPacket(TDiagnosticLevel::Info))
        << "another listener of this program takes them";
    for (bool verbose : {false, true}) {
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        {
            THeadlessFrontEnd front(false, out, err);
            front.SetVerbose(verbose);
            EXPECT_EQ(diag.ListenerCount(), before + 1) << "one registration, whatever SetVerbose did";
            // The packet's line is not even made unless verbose.
            EXPECT_EQ(diag.WantsPerPacket(TDiagnosticLevel::Info), verbose);
            for (const Case& c : cases) {
                if (c.perPacket)
                    diag.NotifyPerPacket(c.level, c.message);
                else
                    diag.Notify(c.level, c.message);
            }
        }
        EXPECT_EQ(diag.ListenerCount(), before);
        const std::string text = Written(err);
        for (const Case& c : cases)
            EXPECT_EQ(text.find(c.message) != std::string::npos, verbose || c.quietShows)
                << c.message << " verbose=" << verbose << "\n"
                << text;
        std::fclose(out);
        std::fclose(err);
    }
}
