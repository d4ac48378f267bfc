// The update check: comparing versions, reading the reply, and what the user is shown.
#include "BrevioServices.h"
#include "BrevioVersion.h"
#include "uCheckUpdate.h"
#include "uHttpGet.h"
#include "uProcessRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TBox {
    std::string Kind, Caption, Text;
};

class TFakeBoxes : public IMessageBoxes {
public:
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        Shown.push_back({"question", caption, text});
        return Answer;
    }
    void ShowInformation(const std::string& caption, const std::string& text) override {
        Shown.push_back({"information", caption, text});
    }
    void ShowWarning(const std::string& caption, const std::string& text) override {
        Shown.push_back({"warning", caption, text});
    }
    std::vector<TBox> Shown;
    bool Answer = false;
};

class TFakeHttpGet : public THttpGet {
public:
    void Start() override { ++Starts; }
    bool Busy() const override { return false; }
    int Starts = 0;
};

class TUrlRunner : public IProcessRunner {
public:
    bool Start(const std::string& f, const std::vector<std::string>&, const std::string&,
               TShowMode) override {
        Started.push_back(f);
        return true;
    }
    bool StartAndWait(const std::string& f, const std::vector<std::string>&, const std::string&, TShowMode,
                      uint32_t) override {
        Started.push_back(f);
        return true;
    }
    uint32_t StartWatched(const std::string& f, const std::vector<std::string>&, const std::string&,
                          TShowMode, uint32_t, TProcessEndEvent) override {
        Started.push_back(f);
        return 1;
    }
    void CancelWatch(uint32_t) override {}
    bool OpenUrl(const std::string& url) override {
        Opened.push_back(url);
        return true;
    }
    std::vector<std::string> Started, Opened;
};

class CheckUpdateTest : public ::testing::Test {
protected:
    CheckUpdateTest() {
        saved = TProcesses::ProgramFileName();
        TProcesses::SetProgramFileName("/opt/brevio/bin/brevio");
        TProcesses::SetRunner(&runner);
        THttpGet::SetFactory([this] {
            auto g = std::make_unique<TFakeHttpGet>();
            made.push_back(g.get());
            return g;
        });
        TCheckUpdate::ResetForTests();
        TCheckUpdate::SetMessageBoxes(&boxes);
        TCheckUpdate::SetUrl("https://updates.example.com:8443/versions/brevio.txt");
    }
    ~CheckUpdateTest() override {
        TCheckUpdate::ResetForTests();
        THttpGet::SetFactory(nullptr);
        TProcesses::SetRunner(nullptr);
        TProcesses::SetProgramFileName(saved);
    }
    TFakeBoxes boxes;
    TUrlRunner runner;
    std::vector<TFakeHttpGet*> made;
    std::string saved;
};

TEST_F(CheckUpdateTest, IsNewerComparesFourPiecesWithMissingOnesHighest) {
    const struct {
        const char* Current;
        const char* Latest;
        bool Newer;
    } cases[] = {
        {"1.2.3", "1.2.4", true},       {"1.2.3", "1.2.3", false},  {"1.2.3", "1.2.3.1", false},
        {"1.2.3.5", "1.2.3", true},     {"1.10.0", "1.9.9", false}, {"1.2.3", "2", false},
        {"1.2.3", "1.3", true},         {"3", "1.2.3", false},      {"1.2.3.4", "1.2.3.4.9", false},
        {"1.2.3.4", "1.2.3.5.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCheckUpdate::IsNewer(c.Current, c.Latest), c.Newer) << c.Current << " vs " << c.Latest;
}

TEST_F(CheckUpdateTest, APieceThatIsNoNumberIsAnErrorNotACrash) {
    for (const char* latest : {"1.2.x", "1..4", "1.2.4-beta", "1.2. 4", "1.99999999999999999999"})
        EXPECT_THROW(TCheckUpdate::IsNewer("1.2.3", latest), EVersionError) << latest;
}

TEST_F(CheckUpdateTest, CheckAsksTheVersionFileWithOurAgent) {
    TCheckUpdate::Check();
    ASSERT_EQ(made.size(), 1u);
    TFakeHttpGet* g = made[0];
    EXPECT_EQ(g->Starts, 1);
    EXPECT_EQ(g->URL, "https://updates.example.com:8443/versions/brevio.txt");
    EXPECT_EQ(g->Agent, std::string("quorvelUpdater/") + BREVIO_PRODUCT_NAME + "/" + BREVIO_PRODUCT_VERSION +
                            "/freeware");
    EXPECT_EQ(g->Referer, "");
    EXPECT_FALSE(g->BinaryData);
    EXPECT_FALSE(g->UseCache);
    EXPECT_EQ(g->MaxBodyBytes, 1024u * 1024u); // the version file is two lines
    TCheckUpdate::Check();
    EXPECT_EQ(made.size(), 1u); // the getter is reused
    EXPECT_EQ(g->Starts, 2);

    g->OnError(g, "Host not found");
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].Kind, "warning");
    EXPECT_EQ(boxes.Shown[0].Caption, "Check for Updates Error");
    EXPECT_EQ(boxes.Shown[0].Text, "Couldn't download file version information from updates.example.com.");
}

TEST_F(CheckUpdateTest, TheReplyDecidesWhatTheUserIsShown) {
    const std::string parseError = "Couldn't parse file version information from updates.example.com.";
    const struct {
        const char* Name;
        std::string Body;
        bool Yes;
        TBox Box;
        std::vector<std::string> Opened;
    } cases[] = {
        {"one line", "9.9.9\r\n", true, {"warning", "Check for Updates Error", parseError}, {}},
        {"newer, yes",
         "1.2.4\r\nhttps://www.example.com/brevio\r\nignored",
         true,
         {"question", "Check for Updates",
          std::string("There's a new version - ") + BREVIO_PRODUCT_NAME +
              " 1.2.4 - avaliable at updates.example.com\r\nDo you want to download it now ?"},
         {"https://www.example.com/brevio"}},
        {"newer, no",
         "1.2.4\nhttps://www.example.com/brevio",
         false,
         {"question", "Check for Updates", ""},
         {}},
        {"same",
         "1.2.3\rhttps://www.example.com/brevio\r",
         true,
         {"information", " Check for Updates", "You have the most recent version."},
         {}},
        {"garbled version",
         "1.2.x\r\nhttps://www.example.com/brevio",
         true,
         {"warning", "Check for Updates Error", parseError},
         {}},
        // Only a web address is handed to the system to open, never a program.
        {"page is a program", "7.0\r\n/bin/sh", true, {"warning", "Check for Updates Error", parseError}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        boxes.Shown.clear();
        boxes.Answer = c.Yes;
        runner.Opened.clear();
        TCheckUpdate::ParseReply(c.Body);
        ASSERT_EQ(boxes.Shown.size(), 1u);
        EXPECT_EQ(boxes.Shown[0].Kind, c.Box.Kind);
        EXPECT_EQ(boxes.Shown[0].Caption, c.Box.Caption);
        if (!c.Box.Text.empty()) {
            EXPECT_EQ(boxes.Shown[0].Text, c.Box.Text);
        }
        EXPECT_EQ(runner.Opened, c.Opened);
        EXPECT_TRUE(runner.Started.empty());
    }
}

TEST_F(CheckUpdateTest, TheDefaultUrlFollowsTheEnvironment) {
    ::setenv("BREVIO_UPDATE_URL", "http://127.0.0.1:8090/", 1);
    EXPECT_EQ(TCheckUpdate::DefaultUrl(), "http://127.0.0.1:8090/versions/brevio.txt");
    ::unsetenv("BREVIO_UPDATE_URL");
    EXPECT_EQ(TCheckUpdate::DefaultUrl(), std::string(BREVIO_UPDATE_URL) + "/versions/brevio.txt");
}

} // namespace
