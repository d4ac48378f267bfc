// The Weather Underground server's answer to an upload, as any server (or a
// captive portal, or a hostile stand-in) may send it.
//
// Input: one byte for the length of the station password (up to 16 bytes of it
// follow), then the answer.
//
// What must hold:
//  - the upload counts as a success exactly when the answer says "success";
//  - a failure is logged once, on one line of printable text no longer than the
//    log allows for it, and the password never reaches the log, neither as
//    written nor as sent in the query.
#include "FuzzSupport.h"

#include "uCredentials.h"
#include "uDataFolder.h"
#include "uDiagnostic.h"
#include "uSettings.h"
#include "uShellHost.h"
#include "uWunderground.h"

#include <vector>

namespace {

// The uploader asks its host for nothing when it judges an answer. (The shell
// tests' fake host comes with the test framework, which fuzz targets do not link.)
class TQuietHost : public IShellHost {
public:
    TStation* Station() override { return nullptr; }
    bool StationConnected() override { return false; }
    const TLoop* CurLoop() const override { return nullptr; }
    const TLoop* PriorLoop() const override { return nullptr; }
    uint32_t LastDataTick() const override { return 0; }
    void ConnectClick() override {}
    TShellView& View() override { return mView; }
    void ShowStatusMessage(TDiagnosticLevel, const std::string&) override {}
    std::string StationAprsString() override { return {}; }
    int StationModel() override { return 0; }
    std::string StationVwsAprsString() override { return {}; }
    bool StationStats(TStatsData&) override { return false; }
    void SetStationConnected(bool) override {}
    bool UserDisconnect() const override { return false; }
    void SetRecreateStation(bool) override {}

private:
    TShellView mView;
};

std::vector<std::string>& Logged() {
    static std::vector<std::string> lines;
    return lines;
}

TSettings& Settings() {
    static TSettings settings(TFuzzScratch::File(TSettings::kFileName));
    return settings;
}

const char kListener = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TCredentials::Instance().SetKeyFileName(TFuzzScratch::File("credential.key"));
    TDataFolder::SetProgramFolder(TFuzzScratch::Folder().string() + "/");
    Settings();
    TDiagnostic::Instance().AddListener(
        TDiagnostic::LevelsUpTo(9),
        TDiagnosticEvent([](TDiagnostic*, TDiagnosticLevel, const std::string& m) { Logged().push_back(m); },
                         &kListener));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    const std::string password = in.Text(16);
    const std::string answer = in.Rest();
    TSettings& settings = Settings();
    settings.WunderEnabled = true;
    settings.WunderId = "KXYZ12";
    settings.WunderPassword = password;

    TQuietHost host;
    TWunderground wunder(host, settings);
    Logged().clear();
    wunder.WunderDone(nullptr, answer);

    const bool success = answer.find("success") != std::string::npos;
    FUZZ_CHECK((wunder.WunderState() == TWunderground::wsSucceeded) == success,
               "an upload succeeds exactly when the answer says success");
    if (success) {
        FUZZ_CHECK(Logged().empty(), "a success after a success is not logged");
        return 0;
    }
    FUZZ_CHECK(Logged().size() == 1, "a failure is logged once");
    const std::string prefix = "Wunderground upload failed: ";
    FUZZ_CHECK(Logged().front().rfind(prefix, 0) == 0, "the failure message names the upload");
    const std::string line = Logged().front().substr(prefix.size());
    FUZZ_CHECK(line.size() <= 203, "the logged answer is cut short");
    for (char ch : line)
        FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F,
                   "the logged answer is one line of text");
    // A password that is itself made of blanks, control characters or the mask's
    // asterisks could be formed anew by the cleaning; real ones are not.
    bool plain = !password.empty();
    for (char ch : password)
        plain = plain && static_cast<unsigned char>(ch) > 0x20 && ch != 0x7F && ch != '*';
    if (plain) {
        // The "..." that marks a cut answer is the log's own.
        std::string shown = line;
        if (shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "...") == 0)
            shown.resize(shown.size() - 3);
        FUZZ_CHECK(shown.find(password) == std::string::npos, "the password never reaches the log");
        FUZZ_CHECK(shown.find(TWunderground::UrlEscape(password)) == std::string::npos,
                   "the password as sent never reaches the log");
    }
    return 0;
}
