#include "ScratchDataFolder.h"

#include "uDataFolder.h"
#include "uSettings.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

TScratchDataFolder::TScratchDataFolder(const std::string& name, const std::string& moreSettings)
    : mPath(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(mPath);
    fs::create_directories(mPath);
    ::setenv("BREVIO_KEY_FILE", (mPath / "key" / "credential.key").string().c_str(), 1);
    TDataFolder::SetDataFolder(mPath.string());
    std::ofstream(mPath / TSettings::kFileName)
        << "[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nAutoConnect=1\n"
           "[WeatherLink]\nWLFrequency=0\n"
        << moreSettings;
    TSettings::ResetForTests();
}

TScratchDataFolder::~TScratchDataFolder() {
    TSettings::ResetForTests();
    TDataFolder::ResetForTests();
    std::error_code ec;
    fs::remove_all(mPath, ec);
}
