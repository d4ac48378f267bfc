// A scratch data folder for a shell test in virtual time: a credential key of its own,
// a settings file that connects over TCP at once and never runs WeatherLink (plus any
// lines the test adds), and the settings store reloaded from it. All of it is undone,
// the folder removed, when the object goes.
#pragma once

#include <filesystem>
#include <string>

class TScratchDataFolder {
public:
    // name: the folder's name in the temporary folder; the process id is appended.
    explicit TScratchDataFolder(const std::string& name, const std::string& moreSettings = "");
    ~TScratchDataFolder();
    TScratchDataFolder(const TScratchDataFolder&) = delete;
    TScratchDataFolder& operator=(const TScratchDataFolder&) = delete;

    const std::filesystem::path& Path() const { return mPath; }

private:
    std::filesystem::path mPath;
};
