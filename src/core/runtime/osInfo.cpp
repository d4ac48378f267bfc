#include "uOsInfo.h"

#if defined(_WIN32)
#include "uDiagnostic.h"
#include <windows.h>

std::string OsVersionLabel() {
    return "Windows version";
}

std::string OsVersionText() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
#if defined(_MSC_VER)
#pragma warning(suppress : 4996) // deprecated, yet the one call that names the version
#endif
    if (!GetVersionExA(&info))
        return "Windows  (v. 0.0.0 )";
    return TDiagnostic::WindowsVersionOf(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion,
                                         info.dwBuildNumber, info.szCSDVersion);
}

std::string OsHostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}
#else
#include <sys/utsname.h>
#include <unistd.h>

std::string OsVersionLabel() {
    return "OS version";
}

std::string OsVersionText() {
    struct utsname u {};
    if (uname(&u) != 0)
        return "Unknown (v. )";
    // The kernel release often carries a suffix ("6.1.0-18-amd64"); the banner keeps it whole.
    return std::string(u.sysname) + " (v. " + u.release + " " + u.machine + ")";
}

std::string OsHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}
#endif
