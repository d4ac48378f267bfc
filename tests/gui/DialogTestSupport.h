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
#ifdef __linux__
#include <sys/inotify.h>
#endif

// Counts how often a file of a folder is written while it lives: every complete write,
// in place or by renaming a finished temporary file over it. -1 where it cannot watch.
class TFileWrites {
public:
    TFileWrites(const std::string& folder, std::string name) : mName(std::move(name)) {
#ifdef __linux__
        mFd = inotify_init1(IN_NONBLOCK);
        if (mFd >= 0)
            inotify_add_watch(mFd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
#else
        (void)folder;
#endif
    }
    ~TFileWrites() {
        if (mFd >= 0)
            ::close(mFd);
    }
    TFileWrites(const TFileWrites&) = delete;
    TFileWrites& operator=(const TFileWrites&) = delete;

    int Count() {
#ifdef __linux__
        if (mFd < 0)
            return -1;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(mFd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && mName == e->name)
                    ++mCount;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return mCount;
#else
        return -1;
#endif
    }

private:
    std::string mName;
    int mFd = -1;
    int mCount = 0;
};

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
