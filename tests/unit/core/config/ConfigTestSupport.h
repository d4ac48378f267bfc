// Small helpers of the configuration tests: a private temporary folder and whole-file I/O.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempDir {
public:
    TTempDir() {
        std::random_device rd;
        for (;;) {
            mPath = std::filesystem::temp_directory_path() / ("brevio-config-" + std::to_string(rd()));
            if (std::filesystem::create_directory(mPath))
                break;
        }
    }
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(mPath, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    std::string Path() const { return mPath.string(); }
    std::string File(const std::string& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
};

inline std::string WriteText(const std::string& fileName, const std::string& text) {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out << text;
    return fileName;
}

inline std::string ReadText(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#include "VirtualTime.h"
#include "uCredentials.h"
#include "uDataFolder.h"
#include "uSettings.h"

// Each test gets its own folder for the settings file and its own credential key file
// inside it (never the user's real key), and a capture of the log.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() {
        TCredentials::Instance().SetKeyFileName(KeyFile());
        // Loading hands the language to the label tables, which read the label file.
        TDataFolder::SetProgramFolder(dir.Path());
        WriteText(dir.File("English.ini"), "[UnitLabels]\nTempLabels=F,C\n");
    }
    ~SettingsTest() override {
        TCredentials::Instance().SetKeyFileName(std::string());
        TDataFolder::ResetForTests();
    }

    std::string SettingsFile() const { return dir.File("Tolvane.ini"); }
    std::string KeyFile() const { return dir.File("config/brevio/credential.key"); }
    // Writes the text as the settings file and loads a store from it.
    std::unique_ptr<TSettings> LoadFrom(const std::string& text) {
        WriteText(SettingsFile(), text);
        return std::make_unique<TSettings>(SettingsFile());
    }
    std::string Saved() const { return ReadText(SettingsFile()); }

    TTempDir dir;
    TLogCapture log;
};
