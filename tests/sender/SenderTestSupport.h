// Helpers for skerra's tests: a fresh working directory per test, small file
// helpers, and running the real program as a process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The time factor the tests run skerra with: a tenth of the normal waits.
inline constexpr double TestTimeScale = 0.1;
inline constexpr const char* TestTimeScaleText = "0.1";

std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

struct TProcessResult {
    int ExitCode = -1;
    std::string Output;
};

// Runs the skerra program in the current directory with the given arguments and the
// test time factor; waits for it and collects its standard output.
TProcessResult RunSkerraProcess(const std::vector<std::string>& args);

// Every test runs in a directory of its own, since skerra writes its files into the
// current working directory.
class TWorkDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Result() const { return ReadFileText("aprsResult.txt"); }
    std::string Diagnostic() const { return ReadFileText("aprsDiagnostic.txt"); }

    std::filesystem::path mDir;

private:
    std::filesystem::path mPrevious;
};
