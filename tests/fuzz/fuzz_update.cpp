// The version file of the update check, as the maker's web server (or whoever
// answers in its place) sends it: line 1 the newest version, line 2 the page.
//
// Input: one byte for the user's answer to "download now?", then the reply body.
//
// What must hold:
//  - every reply ends in exactly one message: the "most recent" note, the
//    question, or the warning that the reply could not be read;
//  - the question comes only for a newer version and a web address;
//  - nothing but a web address is ever handed on, and no program is ever started,
//    whatever the reply holds;
//  - of two versions at most one is newer than the other.
#include "FuzzSupport.h"

#include "uCheckUpdate.h"
#include "uProcessRunner.h"
#include "uStrUtils.h"
#include "uWindowsUtils.h"

namespace {

class TRecordingBoxes : public IMessageBoxes {
public:
    bool AskYesNo(const std::string&, const std::string&) override {
        ++Questions;
        return Answer;
    }
    void ShowInformation(const std::string&, const std::string&) override { ++Notes; }
    void ShowWarning(const std::string&, const std::string&) override { ++Warnings; }
    bool Answer = false;
    int Questions = 0, Notes = 0, Warnings = 0;
};

class TRecordingRunner : public IProcessRunner {
public:
    bool Start(const std::string&, const std::vector<std::string>&, const std::string&, TShowMode) override {
        ++Starts;
        return false;
    }
    bool StartAndWait(const std::string&, const std::vector<std::string>&, const std::string&, TShowMode,
                      uint32_t) override {
        ++Starts;
        return false;
    }
    uint32_t StartWatched(const std::string&, const std::vector<std::string>&, const std::string&, TShowMode,
                          uint32_t, TProcessEndEvent) override {
        ++Starts;
        return 0;
    }
    void CancelWatch(uint32_t) override {}
    bool OpenUrl(const std::string& url) override {
        Opened.push_back(url);
        return true;
    }
    int Starts = 0;
    std::vector<std::string> Opened;
};

int Newer(const std::string& a, const std::string& b) {
    try {
        return TCheckUpdate::IsNewer(a, b) ? 1 : 0;
    } catch (const EVersionError&) {
        return -1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    TRecordingBoxes boxes;
    boxes.Answer = in.Flag();
    const std::string body = in.Rest();
    TRecordingRunner runner;
    TProcesses::SetRunner(&runner);
    TCheckUpdate::SetMessageBoxes(&boxes);
    TCheckUpdate::SetUrl("http://127.0.0.1:1/versions/brevio.txt");

    TCheckUpdate::ParseReply(body);

    TCheckUpdate::SetMessageBoxes(nullptr);
    TProcesses::SetRunner(nullptr);
    FUZZ_CHECK(boxes.Questions + boxes.Notes + boxes.Warnings == 1, "a reply ends in exactly one message");
    FUZZ_CHECK(runner.Starts == 0, "no program is ever started");
    const std::vector<std::string> lines = SplitLines(body);
    if (boxes.Questions == 1) {
        FUZZ_CHECK(lines.size() >= 2, "the question needs a version and a page");
        FUZZ_CHECK(Newer(TWindowsUtils::OwnProductVersion(), TrimStr(lines[0])) == 1,
                   "the question comes only for a newer version");
        FUZZ_CHECK(TWindowsUtils::IsWebAddress(TrimStr(lines[1])),
                   "the question comes only with a web address");
    }
    FUZZ_CHECK(runner.Opened.size() == (boxes.Questions == 1 && boxes.Answer ? 1u : 0u),
               "the page is opened only when the user says yes");
    for (const std::string& url : runner.Opened)
        FUZZ_CHECK(TWindowsUtils::IsWebAddress(url) && url == TrimStr(lines[1]),
                   "only the offered page is opened");

    if (!lines.empty()) {
        const std::string latest = TrimStr(lines[0]);
        const std::string own = TWindowsUtils::OwnProductVersion();
        FUZZ_CHECK(!(Newer(own, latest) == 1 && Newer(latest, own) == 1),
                   "of two versions at most one is newer");
        FUZZ_CHECK(Newer(latest, latest) != 1, "no version is newer than itself");
    }
    return 0;
}
