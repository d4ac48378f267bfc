// A weather network's answer to an upload, as any server (or a captive portal, or a
// hostile stand-in) may send it, read by each network's rules through the shared
// upload driver.
//
// Input: one byte choosing the network, two bytes of HTTP status (0-599), then the
// answer's body.
//
// What must hold:
//  - the answer ends the request, and the lamp is lime (accepted) or red;
//  - at most one line reaches the log per answer, printable, bounded;
//  - no password or key reaches the log, neither as written nor as sent.
#include "FuzzSupport.h"

#include "uCredentials.h"
#include "uDataFolder.h"
#include "uDiagnostic.h"
#include "uHttpGet.h"
#include "uNetworks.h"
#include "uSettings.h"
#include "uShellHost.h"
#include "uUploadDriver.h"
#include "uUploadFormat.h"

#include <vector>

namespace {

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

// Takes the request and keeps it; the target answers it by hand.
class THeldGetter : public THttpGet {
public:
    void Start() override { Held() = this; }
    bool Busy() const override { return false; }
    static THeldGetter*& Held() {
        static THeldGetter* held = nullptr;
        return held;
    }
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
    TSettings& s = Settings();
    s.PwsPassword = s.AwekasPassword = s.WindyPassword = "Hunter2pw";
    s.OwmApiKey = s.WcloudKey = s.WowBeAuthKey = s.CustomSecretKey = "Hunter2pw";
    s.PwsEnabled = s.AwekasEnabled = s.WindyEnabled = s.OwmEnabled = true;
    s.WcloudEnabled = s.WowBeEnabled = s.CustomEnabled = true;
    THttpGet::SetFactory([]() -> std::unique_ptr<THttpGet> { return std::make_unique<THeldGetter>(); });
    TDiagnostic::Instance().AddListener(
        TDiagnostic::LevelsUpTo(9),
        TDiagnosticEvent([](TDiagnostic*, TDiagnosticLevel, const std::string& m) { Logged().push_back(m); },
                         &kListener));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    const uint8_t which = in.Byte();
    const int status = in.Word() % 600;
    const std::string answer = in.Rest();
    TSettings& settings = Settings();
    std::vector<std::unique_ptr<IUploader>> networks = MakeNetworks(settings);
    IUploader& network = *networks[which % networks.size()];

    TQuietHost host;
    TUploadDriver driver(network, host, settings);
    TUploadRequest request;
    request.Url = "http://127.0.0.1:9/";
    THeldGetter::Held() = nullptr;
    FUZZ_CHECK(driver.Send(request, 1781524800), "an idle driver sends");
    THeldGetter* getter = THeldGetter::Held();
    FUZZ_CHECK(getter != nullptr, "the request reached the getter");
    Logged().clear();
    getter->Status = status;
    getter->OnDoneString(getter, answer);

    FUZZ_CHECK(!driver.Busy(), "the answer ends the request");
    FUZZ_CHECK(driver.Lamp() == TLampColor::Lime || driver.Lamp() == TLampColor::Red,
               "the lamp shows the outcome");
    FUZZ_CHECK(Logged().size() <= 1, "one answer, one line at most");
    for (const std::string& line : Logged()) {
        FUZZ_CHECK(line.size() <= 400, "the line is bounded");
        for (char ch : line)
            FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F, "the line is one line of text");
        FUZZ_CHECK(line.find("Hunter2pw") == std::string::npos, "no secret reaches the log");
    }
    return 0;
}
