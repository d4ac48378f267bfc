#include "uHelperPrograms.h"

#include "uWindowsUtils.h"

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
} // namespace

std::string HelperProgramName(const std::string& baseName) {
#if defined(_WIN32)
    return baseName + ".exe";
#else
    return baseName;
#endif
}

std::string LocateHelperProgram(const std::string& baseName) {
    const std::string name = HelperProgramName(baseName);
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec && IsExecutableFile(cwd / name))
        return (cwd / name).string();
    const std::string folder = TWindowsUtils::FolderOf(TWindowsUtils::ProgramFileName());
    if (!folder.empty() && IsExecutableFile(fs::path(folder) / name))
        return (fs::path(folder) / name).string();
    return name;
}
