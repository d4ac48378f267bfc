// The shell with its history store in the data folder, in virtual time against
// the in-process console: the download at connect shows its progress in the
// status bar and keeps the receive lamp lit, the store fills, and only records
// the console writes while connected reach OnArchiveRecord.
#include "../mqtt/FakeMqttClient.h"
#include "ScratchDataFolder.h"
#include "VirtualTime.h"

#include "uCommVpSim.h"
#include "uHistoryKeeper.h"
#include "uSettings.h"
#include "uShell.h"
#include "uVpSimConsole.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class ShellHistoryTest : public VirtualTimeTest {
protected:
    ShellHistoryTest() {
        TCommVpSim::InstallFactory(console); // three days of records in the console's archive
    }
    ~ShellHistoryTest() override {
        shell.reset();
        TCommFactory::Set(nullptr);
    }

    TScratchDataFolder folder{"brevio-shell-history"};
    const fs::path& dir = folder.Path();
    TVpSimConsole console;
    std::unique_ptr<TShell> shell;
};

TEST_F(ShellHistoryTest, TheDownloadShowsItsProgressAndOnlyNewRecordsAreAnnounced) {
    shell = std::make_unique<TShell>();
    int announced = 0;
    shell->OnArchiveRecord =
        TEvent<TShell*, const TArchiveSample&>([&](TShell*, const TArchiveSample&) { ++announced; });
    shell->FormCreate();
    const auto reading = [&] {
        return shell->View().StatusMessage.find("Reading the console's archive: page") != std::string::npos;
    };
    ASSERT_TRUE(clock.AdvanceUntil(reading, 60000, 10)) << log.Dump();
    EXPECT_EQ(shell->View().ReceiveLamp, TLampColor::Lime) << "a page lights the lamp as a packet does";
    ASSERT_TRUE(clock.AdvanceUntil([&] { return shell->CurLoop() != nullptr; }, 120000, 100)) << log.Dump();
    EXPECT_NE(shell->View().StatusMessage.find("Console archive read: "), std::string::npos)
        << "the status bar says the download is over: " << shell->View().StatusMessage;

    ASSERT_NE(shell->History(), nullptr);
    THistoryStore* store = shell->History()->Store();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(shell->History()->Path(), (dir / "history.sqlite").string());
    EXPECT_EQ(store->RecordCount(), console.Archive().Count());
    EXPECT_EQ(announced, 0) << "the download at connect is no news";

    clock.Advance(11 * 60 * 1000);
    EXPECT_EQ(store->RecordCount(), console.Archive().Count());
    EXPECT_GE(announced, 2);
    EXPECT_LE(announced, 3);
}

TEST_F(ShellHistoryTest, NewRecordsReachTheBrokerAsArchiveMessages) {
    std::ofstream(dir / "Tolvane.ini", std::ios::app) << "[MQTT]\nMqttEnabled=1\nMqttTopic=brevio/test\n";
    TSettings::ResetForTests();
    TFakeMqttClient* broker = nullptr;
    IMqttClient::SetFactory([&] {
        auto client = std::make_unique<TFakeMqttClient>();
        broker = client.get();
        return client;
    });
    shell = std::make_unique<TShell>();
    int announced = 0;
    shell->OnArchiveRecord =
        TEvent<TShell*, const TArchiveSample&>([&](TShell*, const TArchiveSample&) { ++announced; });
    shell->FormCreate();
    ASSERT_NE(broker, nullptr) << "MQTT is on: the publisher makes its client at start";
    broker->Accept();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return shell->CurLoop() != nullptr; }, 180000, 100)) << log.Dump();
    EXPECT_TRUE(broker->On("brevio/test/archive").empty()) << "the download at connect is not published";

    clock.Advance(11 * 60 * 1000);
    ASSERT_GE(announced, 2);
    const std::vector<TPublished> sent = broker->On("brevio/test/archive");
    EXPECT_EQ(static_cast<int>(sent.size()), announced);
    for (const TPublished& p : sent)
        EXPECT_FALSE(p.Retain);
    shell.reset();
    IMqttClient::SetFactory(nullptr);
}

} // namespace
