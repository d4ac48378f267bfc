#include "uDataFolder.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string gProgramFolder;
std::string gDataFolder;

std::string WithSeparator(const std::string& folder) {
    if (folder.empty())
        return std::string();
    return (fs::path(folder) / "").string();
}

bool IsFile(const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(name, ec);
}

} // namespace

void TDataFolder::SetProgramFolder(const std::string& folder) {
    gProgramFolder = WithSeparator(folder);
}

void TDataFolder::SetDataFolder(const std::string& folder) {
    if (folder.empty()) {
        gDataFolder.clear();
        return;
    }
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec);
    gDataFolder = WithSeparator(ec ? folder : p.lexically_normal().string());
}

std::string TDataFolder::ProgramFolder() {
    return gProgramFolder;
}

std::string TDataFolder::DataFolder() {
    return gDataFolder.empty() ? gProgramFolder : gDataFolder;
}

bool TDataFolder::DataFolderMoved() {
    return !gDataFolder.empty();
}

std::string TDataFolder::FilePath(const std::string& name) {
    return DataFolder() + name;
}

std::string TDataFolder::LabelFilePath(const std::string& name) {
    if (DataFolderMoved() && IsFile(gDataFolder + name))
        return gDataFolder + name;
    const std::string beside = gProgramFolder + name;
    if (IsFile(beside))
        return beside;
    const fs::path program = gProgramFolder.empty() ? fs::path(".") : fs::path(gProgramFolder);
    const std::string shared = (program / ".." / "share" / "brevio" / name).lexically_normal().string();
    if (IsFile(shared))
        return shared;
    return beside;
}

bool TDataFolder::TakeDataDirOption(std::vector<std::string>& args, std::string& error) {
    static const std::string kOption = "--data-dir";
    std::string folder;
    bool found = false;
    for (size_t i = 0; i < args.size();) {
        if (args[i] == kOption) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = "--data-dir needs a folder";
                return false;
            }
            folder = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            found = true;
        } else if (args[i].rfind(kOption + "=", 0) == 0) {
            folder = args[i].substr(kOption.size() + 1);
            if (folder.empty()) {
                error = "--data-dir needs a folder";
                return false;
            }
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            found = true;
        } else {
            ++i;
        }
    }
    if (!found)
        return true;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec)) {
            error = "cannot use the data folder " + folder + (ec ? ": " + ec.message() : std::string());
            return false;
        }
    }
    SetDataFolder(folder);
    return true;
}

void TDataFolder::ResetForTests() {
    gProgramFolder.clear();
    gDataFolder.clear();
}
