// A settings file of its own in a private folder, a credential key beside it and a
// virtual clock, for driving the dialogs and the log window as real widgets.
#pragma once

#include "TestDoubles.h"
#include "VirtualTime.h"
#include "uSettings.h"

#include <QApplication>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

class DialogTest : public VirtualTimeTest {
protected:
    DialogTest()
        : dir(std::filesystem::temp_directory_path() / ("brevio-dlg-" + std::to_string(::getpid()))),
          key("BREVIO_KEY_FILE", (dir / "key" / "credential.key").c_str()) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        settings = std::make_unique<TSettings>(IniPath());
    }
    ~DialogTest() override { std::filesystem::remove_all(dir); }

    std::string IniPath() const { return (dir / "Tolvane.ini").string(); }
    std::string IniText() const { return ReadFile(IniPath()); }
    // A second store read from the file: what a restart would see.
    std::unique_ptr<TSettings> Reloaded() const { return std::make_unique<TSettings>(IniPath()); }

    template <typename T> static T* Child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    std::filesystem::path dir;
    TEnvScope key;
    std::unique_ptr<TSettings> settings;
};
