#include "VirtualTime.h"

TLogCapture::TLogCapture() {
    TDiagnostic::Instance().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TLogCapture::Receive>(this));
}

TLogCapture::~TLogCapture() {
    TDiagnostic::Instance().RemoveListenerRoutine(RoutineOf<&TLogCapture::Receive>());
}

void TLogCapture::Receive(TDiagnostic*, TDiagnosticLevel level, const std::string& message) {
    Messages.push_back({level, message});
}

int TLogCapture::Count(const std::string& text) const {
    int n = 0;
    for (const auto& m : Messages)
        n += m.Text.find(text) != std::string::npos;
    return n;
}

int TLogCapture::Count(TDiagnosticLevel level, const std::string& text) const {
    int n = 0;
    for (const auto& m : Messages)
        n += m.Level == level && m.Text.find(text) != std::string::npos;
    return n;
}

std::string TLogCapture::Dump() const {
    std::string out;
    for (const auto& m : Messages)
        out += TDiagnostic::LevelText(m.Level) + "- " + m.Text + "\n";
    return out;
}

VirtualTimeTest::VirtualTimeTest(TDateTime startUtc, uint32_t startTick) : clock(startUtc, startTick) {
    TScheduler::ResetInstance();
    TSharedTimer::ResetInstance();
    clock.Install();
}

VirtualTimeTest::~VirtualTimeTest() {
    TScheduler::ResetInstance();
    TSharedTimer::ResetInstance();
}
