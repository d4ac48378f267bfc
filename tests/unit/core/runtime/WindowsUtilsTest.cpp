// The program file helpers: version texts from the build record for our own program
// file only, and how starts are handed to the process seam.
#include "BrevioVersion.h"
#include "uWindowsUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct TStartCall {
    std::string Kind, File;
    std::vector<std::string> Args;
    std::string WorkingDir;
    TShowMode Show;
    uint32_t TimeoutMs;
};

class TFakeRunner : public IProcessRunner {
public:
    bool Start(const std::string& f, const std::vector<std::string>& a, const std::string& wd,
               TShowMode s) override {
        Calls.push_back({"Start", f, a, wd, s, 0});
        return Result;
    }
    bool StartAndWait(const std::string& f, const std::vector<std::string>& a, const std::string& wd,
                      TShowMode s, uint32_t t) override {
        Calls.push_back({"StartAndWait", f, a, wd, s, t});
        return Result;
    }
    uint32_t StartWatched(const std::string& f, const std::vector<std::string>& a, const std::string& wd,
                          TShowMode s, uint32_t t, TProcessEndEvent onEnd) override {
        Calls.push_back({"StartWatched", f, a, wd, s, t});
        OnEnd = std::move(onEnd);
        return Result ? 7 : 0;
    }
    void CancelWatch(uint32_t) override {}
    bool OpenUrl(const std::string& url) override {
        Calls.push_back({"OpenUrl", url, {}, "", TShowMode::Normal, 0});
        return Result;
    }
    std::vector<TStartCall> Calls;
    TProcessEndEvent OnEnd;
    bool Result = true;
};

class WindowsUtilsTest : public ::testing::Test {
protected:
    WindowsUtilsTest() {
        saved = TProcesses::ProgramFileName();
        TProcesses::SetRunner(&runner);
    }
    ~WindowsUtilsTest() override {
        TProcesses::SetRunner(nullptr);
        TProcesses::SetProgramFileName(saved);
    }
    TFakeRunner runner;
    std::string saved;
};

using TReader = std::string (*)(const std::string&);
const struct {
    TReader Read;
    const char* Expected;
} kReaders[] = {
    {&TWindowsUtils::GetProductName, BREVIO_PRODUCT_NAME},
    {&TWindowsUtils::GetFileVersion, BREVIO_FILE_VERSION},
    {&TWindowsUtils::GetProductVersion, BREVIO_PRODUCT_VERSION},
    {&TWindowsUtils::GetLegalCopyright, BREVIO_LEGAL_COPYRIGHT},
    {&TWindowsUtils::GetFileDescription, BREVIO_FILE_DESCRIPTION},
    {&TWindowsUtils::GetComments, BREVIO_COMMENTS},
};
} // namespace

TEST_F(WindowsUtilsTest, VersionTextsBelongToOurOwnProgramFileOnly) {
    const fs::path dir = fs::temp_directory_path() / "brevio-winutils-test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path exe = dir / "brevio";
    std::ofstream(exe) << "program";
    // Windows lets only some users make symbolic links (Wine none): the second name is
    // checked where there is one.
    std::error_code linkError;
    fs::create_symlink(exe, dir / "link-to-brevio", linkError);
    std::ofstream(dir / "other") << "other";

    TProcesses::SetProgramFileName("");
    for (const auto& r : kReaders)
        EXPECT_EQ(r.Read(exe.string()), "") << "no program file reported yet";

    TProcesses::SetProgramFileName(exe.string());
    EXPECT_EQ(TWindowsUtils::ProgramFileName(), exe.string());
    for (const auto& r : kReaders) {
        EXPECT_EQ(r.Read(exe.string()), r.Expected);
        if (!linkError) {
            EXPECT_EQ(r.Read((dir / "link-to-brevio").string()), r.Expected) << "same file, other name";
        }
        EXPECT_EQ(r.Read((dir / "other").string()), "") << "a file without a version record";
        EXPECT_EQ(r.Read((dir / "missing").string()), "");
        EXPECT_EQ(r.Read(""), "");
    }
    EXPECT_EQ(TWindowsUtils::GetVersionValue(exe.string(), "InternalName"), "");
    EXPECT_EQ(TWindowsUtils::GetVersionValue(exe.string(), "productname"), "") << "keys are exact";
    fs::remove_all(dir);
}

TEST_F(WindowsUtilsTest, StartsInTheFoldersOfTheFileWithArgumentsAsGiven) {
    const std::vector<std::string> skerraArgs = {"N0CALL-1", "-1", "N0CALL-1>APRS,TCPIP*:@151200z \"quoted\"",
                                                 "ServersCwop.txt"};
    EXPECT_TRUE(TWindowsUtils::Run("skerra", skerraArgs, TShowMode::Hidden));
    EXPECT_TRUE(TWindowsUtils::RunAndWait("/opt/davis/WeatherLink", {"-d"}, 120000, TShowMode::Minimized));
    EXPECT_TRUE(TWindowsUtils::Run("tools/Usbcycler", {"USB\\VID_10C4&PID_EA60\\0001"}, TShowMode::Hidden));
    bool ended = false;
    EXPECT_EQ(TWindowsUtils::RunWatched("/opt/davis/WeatherLink", {"-d"}, 5000, TShowMode::Minimized,
                                        [&](const TProcessEnd& e) { ended = !e.Finished; }),
              7u);
    ASSERT_EQ(runner.Calls.size(), 4u);

    EXPECT_EQ(runner.Calls[0].Kind, "Start");
    EXPECT_EQ(runner.Calls[0].File, "skerra");
    EXPECT_EQ(runner.Calls[0].Args, skerraArgs);
    EXPECT_EQ(runner.Calls[0].WorkingDir, "") << "no folder: the current directory is inherited";
    EXPECT_EQ(runner.Calls[0].Show, TShowMode::Hidden);

    EXPECT_EQ(runner.Calls[1].Kind, "StartAndWait");
    EXPECT_EQ(runner.Calls[1].WorkingDir, "/opt/davis/");
    EXPECT_EQ(runner.Calls[1].Args, std::vector<std::string>{"-d"});
    EXPECT_EQ(runner.Calls[1].TimeoutMs, 120000u);
    EXPECT_EQ(runner.Calls[1].Show, TShowMode::Minimized);

    EXPECT_EQ(runner.Calls[2].WorkingDir, "tools/");
    EXPECT_EQ(runner.Calls[3].Kind, "StartWatched");
    EXPECT_EQ(runner.Calls[3].WorkingDir, "/opt/davis/");
    ASSERT_TRUE(runner.OnEnd);
    runner.OnEnd(TProcessEnd{false});
    EXPECT_TRUE(ended) << "the caller's handler is what the runner calls";
}

TEST_F(WindowsUtilsTest, WebAddressesGoToTheBrowserAndFailuresReportFalse) {
    EXPECT_TRUE(
        TWindowsUtils::Run("https://www.example.org/brevio/download.html", {"ignored"}, TShowMode::Normal));
    EXPECT_TRUE(TWindowsUtils::Run("HTTP://example.org/", {}, TShowMode::Normal));
    EXPECT_TRUE(TWindowsUtils::Run("httpd", {}, TShowMode::Normal));
    ASSERT_EQ(runner.Calls.size(), 3u);
    EXPECT_EQ(runner.Calls[0].Kind, "OpenUrl");
    EXPECT_EQ(runner.Calls[0].File, "https://www.example.org/brevio/download.html");
    EXPECT_EQ(runner.Calls[1].Kind, "OpenUrl");
    EXPECT_EQ(runner.Calls[2].Kind, "Start") << "a program whose name starts with http";

    runner.Result = false;
    EXPECT_FALSE(TWindowsUtils::Run("skerra", {}, TShowMode::Hidden));
    EXPECT_FALSE(TWindowsUtils::RunAndWait("skerra", {}, 10, TShowMode::Hidden));
    EXPECT_EQ(TWindowsUtils::RunWatched("skerra", {}, 10, TShowMode::Hidden, [](const TProcessEnd&) {}), 0u);

    // With no platform bound nothing can be started.
    TProcesses::SetRunner(nullptr);
    EXPECT_FALSE(TWindowsUtils::Run("/bin/true", {}, TShowMode::Hidden));
    EXPECT_FALSE(TWindowsUtils::Run("https://example.org/", {}, TShowMode::Normal));
}
