// Test fixture base: a fresh virtual clock bound as the process clock, fresh
// shared timer and scheduler bound to it, and a log capture.
#pragma once

#include "uDiagnostic.h"
#include "uScheduler.h"
#include "uSharedTimer.h"
#include "uVirtualClock.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

struct TCapturedMessage {
    TDiagnosticLevel Level;
    std::string Text;
};

// Records every message of every level while it lives.
class TLogCapture {
public:
    TLogCapture();
    ~TLogCapture();
    void Receive(TDiagnostic*, TDiagnosticLevel level, const std::string& message);
    // Number of captured messages containing the text (at the level, when given).
    int Count(const std::string& text) const;
    int Count(TDiagnosticLevel level, const std::string& text) const;
    bool Has(const std::string& text) const { return Count(text) > 0; }
    std::string Dump() const;
    std::vector<TCapturedMessage> Messages;
};

class VirtualTimeTest : public ::testing::Test {
protected:
    // 2026-06-15 12:00:00 UTC by default; tick near the 32-bit wrap to exercise it.
    explicit VirtualTimeTest(TDateTime startUtc = 46188.5, uint32_t startTick = 0xFFF00000u);
    ~VirtualTimeTest() override;

    TVirtualClock clock;
    TLogCapture log;
};
