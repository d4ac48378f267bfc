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
#else
#include <sys/utsname.h>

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
#endif
