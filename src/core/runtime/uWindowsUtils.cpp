/*
 * Reports the version texts of the running program and starts other programs through the
 * TProcesses runner. The single getters all go through GetVersionValue, which yields the
 * build-time texts for the program's own file alone. The Own functions take the same path with the
 * program's own name and fall back to the build constants. The three Run functions hand the runner
 * the folder part of the file along with its arguments.
 */
#include "uWindowsUtils.h"

#include "BrevioVersion.h"
#include "uStrUtils.h"

#include <filesystem>
#include <system_error>

namespace {
// Whether fileName names the running program file (also through another spelling
// of the same path, such as a symbolic link).
bool IsOwnProgramFile(const std::string& fileName) {
    const std::string& own = TProcesses::ProgramFileName();
    // An own path that is not known matches nothing, which is the case the Own functions catch
    // with their fallback.
    if (fileName.empty() || own.empty())
        return false;
    if (fileName == own)
        return true;
    // The error_code form keeps a missing or unreachable file from throwing; an error counts as a
    // different file. The text compare above spares the file system in the plain case.
    std::error_code ec;
    const bool same = std::filesystem::equivalent(fileName, own, ec);
    return !ec && same;
}
} // namespace

std::string TWindowsUtils::ProgramFileName() {
    return TProcesses::ProgramFileName();
}

std::string TWindowsUtils::GetVersionValue(const std::string& fileName, const std::string& key) {
    if (!IsOwnProgramFile(fileName))
        return std::string(); // no version record for any other file
    static const struct {
        const char* Key;
        const char* Value;
    } kRecord[] = {
        {"ProductName", BREVIO_PRODUCT_NAME},         {"FileVersion", BREVIO_FILE_VERSION},
        {"ProductVersion", BREVIO_PRODUCT_VERSION},   {"LegalCopyright", BREVIO_LEGAL_COPYRIGHT},
        {"FileDescription", BREVIO_FILE_DESCRIPTION}, {"Comments", BREVIO_COMMENTS},
    };
    for (const auto& r : kRecord) {
        // Keys match exactly, case included: "productname" finds nothing and gives an empty text.
        if (key == r.Key)
            return r.Value;
    }
    return std::string();
}

std::string TWindowsUtils::GetProductName(const std::string& f) {
    return GetVersionValue(f, "ProductName");
}
std::string TWindowsUtils::GetFileVersion(const std::string& f) {
    return GetVersionValue(f, "FileVersion");
}
std::string TWindowsUtils::GetProductVersion(const std::string& f) {
    return GetVersionValue(f, "ProductVersion");
}
std::string TWindowsUtils::GetLegalCopyright(const std::string& f) {
    return GetVersionValue(f, "LegalCopyright");
}
std::string TWindowsUtils::GetFileDescription(const std::string& f) {
    return GetVersionValue(f, "FileDescription");
}
std::string TWindowsUtils::GetComments(const std::string& f) {
    return GetVersionValue(f, "Comments");
}

std::string TWindowsUtils::FolderOf(const std::string& fileName) {
#if defined(_WIN32)
    // The colon counts as a separator here, so "C:app.exe" gives "C:".
    const size_t p = fileName.find_last_of("\\/:");
#else
    const size_t p = fileName.find_last_of('/');
#endif
    // p + 1 keeps the separator: "/opt/x/run" gives "/opt/x/", and "/run" gives "/", which stays
    // distinct from the empty result for a bare name.
    return p == std::string::npos ? std::string() : fileName.substr(0, p + 1);
}

bool TWindowsUtils::IsWebAddress(const std::string& file) {
    const std::string lower = LowerCase(file.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

bool TWindowsUtils::Run(const std::string& file, const std::vector<std::string>& args, TShowMode show) {
    if (IsWebAddress(file))
        return TProcesses::Runner().OpenUrl(file);
    return TProcesses::Runner().Start(file, args, FolderOf(file), show);
}

bool TWindowsUtils::RunAndWait(const std::string& file, const std::vector<std::string>& args,
                               uint32_t timeoutMs, TShowMode show) {
    return TProcesses::Runner().StartAndWait(file, args, FolderOf(file), show, timeoutMs);
}

uint32_t TWindowsUtils::RunWatched(const std::string& file, const std::vector<std::string>& args,
                                   uint32_t timeoutMs, TShowMode show, TProcessEndEvent onEnd) {
    return TProcesses::Runner().StartWatched(file, args, FolderOf(file), show, timeoutMs, std::move(onEnd));
}

std::string TWindowsUtils::OwnProductName() {
    const std::string v = GetProductName(ProgramFileName());
    // The fallback is the same constant the record holds, so the caller gets one text whether or
    // not the program file is known.
    return v.empty() ? std::string(BREVIO_PRODUCT_NAME) : v;
}

std::string TWindowsUtils::OwnFileVersion() {
    const std::string v = GetFileVersion(ProgramFileName());
    return v.empty() ? std::string(BREVIO_FILE_VERSION) : v;
}

std::string TWindowsUtils::OwnProductVersion() {
    const std::string v = GetProductVersion(ProgramFileName());
    return v.empty() ? std::string(BREVIO_PRODUCT_VERSION) : v;
}
