#include "uWriteFailures.h"

#include "uClock.h"
#include "uDiagnostic.h"
#include "uTranslate.h"

namespace {

std::string WithReason(const std::string& message, const std::string& reason) {
    return reason.empty() ? message : message + " (" + reason + ")";
}

} // namespace

void TWriteFailures::Failed(const std::string& fileName, const std::string& message,
                            const std::string& reason) {
    const uint32_t now = TRuntime::Clock().TickCount();
    auto [it, first] = mFailing.try_emplace(fileName);
    TState& state = it->second;
    ++state.Total;
    if (!first && static_cast<uint32_t>(now - state.ReportTick) < kRepeatMs) {
        return;
    }
    // The state is settled before the log hears of it: the log file may be the file
    // that fails, and its listener comes back here while the message goes out.
    state.ReportTick = now;
    std::string text = WithReason(message, reason);
    if (!first)
        text += Tr("; still failing, ") + std::to_string(state.Total) + Tr(" failed writes so far");
    LogNotify(TDiagnosticLevel::Warning, text);
}

void TWriteFailures::Succeeded(const std::string& fileName) {
    auto it = mFailing.find(fileName);
    if (it == mFailing.end())
        return;
    const uint64_t total = it->second.Total;
    mFailing.erase(it);
    LogNotify(TDiagnosticLevel::Info, Tr("Writing file ") + fileName + Tr(" works again after ") +
                                          std::to_string(total) + Tr(" failed writes"));
}
