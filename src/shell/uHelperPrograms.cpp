#include "uHelperPrograms.h"

#include "uDataFolder.h"
#include "uWindowsUtils.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
bool IsExecutableFile(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::is_regular_file(st))
        return false;
#if defined(_WIN32)
    return true;
#else
    const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (st.permissions() & exec) != fs::perms::none;
#endif
}

#if defined(_WIN32)
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

std::string FindOnSearchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::string();
    const std::string entries = path;
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(kPathSeparator, start);
        if (end == std::string::npos)
            end = entries.size();
        const fs::path folder = entries.substr(start, end - start);
        // An empty or relative entry stands for the working folder: skipped.
        if (folder.is_absolute() && IsExecutableFile(folder / name))
            return (folder / name).lexically_normal().string();
        start = end + 1;
    }
    return std::string();
}

bool HasFolderPart(const std::string& name) {
#if defined(_WIN32)
    return name.find_first_of("/\\:") != std::string::npos;
#else
    return name.find('/') != std::string::npos;
#endif
}
} // namespace

std::string HelperProgramName(const std::string& baseName) {
#if defined(_WIN32)
    return baseName + ".exe";
#else
    return baseName;
#endif
}

namespace {
std::string LocateProgramFile(const std::string& name) {
    const std::string folder = TWindowsUtils::FolderOf(TWindowsUtils::ProgramFileName());
    if (!folder.empty() && fs::path(folder).is_absolute() && IsExecutableFile(fs::path(folder) / name))
        return (fs::path(folder) / name).string();
    return FindOnSearchPath(name);
}
} // namespace

std::string LocateHelperProgram(const std::string& baseName) {
    return LocateProgramFile(HelperProgramName(baseName));
}

std::string ResolveProgramSetting(const std::string& setting) {
    if (setting.empty())
        return setting;
    if (HasFolderPart(setting))
        return TDataFolder::ResolvePath(setting);
    return LocateProgramFile(setting);
}
