#include "uProcessRunner.h"

namespace {
// The runner of a program that has no platform bound (core tools, unit tests): it starts nothing.
class TInertRunner : public IProcessRunner {
public:
    bool Start(const std::string&, const std::vector<std::string>&, const std::string&, TShowMode) override {
        return false;
    }
    bool StartAndWait(const std::string&, const std::vector<std::string>&, const std::string&, TShowMode,
                      uint32_t) override {
        return false;
    }
    uint32_t StartWatched(const std::string&, const std::vector<std::string>&, const std::string&, TShowMode,
                          uint32_t, TProcessEndEvent) override {
        return 0;
    }
    void CancelWatch(uint32_t) override {}
    bool OpenUrl(const std::string&) override { return false; }
};

TInertRunner gInert;
IProcessRunner* gRunner = nullptr;

std::string& ProgramFile() {
    static std::string name;
    return name;
}
} // namespace

IProcessRunner& TProcesses::Runner() {
    return gRunner ? *gRunner : gInert;
}

void TProcesses::SetRunner(IProcessRunner* runner) {
    gRunner = runner;
}

const std::string& TProcesses::ProgramFileName() {
    return ProgramFile();
}

void TProcesses::SetProgramFileName(std::string fileName) {
    ProgramFile() = std::move(fileName);
}
