#include "uSerialLock.h"

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

#if !defined(_WIN32)

// The folders where serial programs leave their UUCP-style lock files; /var/lock
// is often a link to /run/lock, which makes no difference here.
constexpr const char* kLockFolders[] = {
    "/var/lock",  "/run/lock", "/var/spool/locks", "/var/spool/uucp", "/var/lock/lockdev",
    "/etc/locks", "/tmp",      "/var/tmp"};

// The first line of a text file, at most a few bytes of it.
std::string FirstLine(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    char buffer[128] = {};
    in.read(buffer, sizeof buffer - 1);
    std::string text(buffer, static_cast<size_t>(in.gcount()));
    const size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

// A lock file holds the holder's process id as text (leading blanks allowed);
// anything else is no usable lock.
int64_t LockFilePid(const std::string& file) {
    const std::string line = FirstLine(file);
    size_t i = line.find_first_not_of(" \t");
    int64_t pid = 0;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && pid < 100000000; ++i)
        pid = pid * 10 + (line[i] - '0');
    return pid;
}

bool ProcessAlive(int64_t pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::string ProcessName(int64_t pid) {
    return FirstLine("/proc/" + std::to_string(pid) + "/comm");
}

// The lock file names for a device: "/dev/ttyUSB0" gives "LCK..ttyUSB0", a device
// below /dev ("/dev/pts/3") both "LCK..pts_3" and "LCK..3".
int64_t LockHolder(const std::string& device) {
    std::string relative = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::string flat = relative;
    for (char& c : flat)
        if (c == '/')
            c = '_';
    const std::string base = fs::path(device).filename().string();
    for (const char* folder : kLockFolders) {
        for (const std::string& name : {flat, base}) {
            const int64_t pid = LockFilePid(std::string(folder) + "/LCK.." + name);
            if (ProcessAlive(pid))
                return pid;
        }
    }
    return 0;
}

// A process with the device among its open files (only those the user may see).
int64_t OpenHolder(const std::string& device) {
    std::error_code ec;
    const fs::path target = fs::canonical(device, ec);
    if (ec)
        return 0;
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string name = proc->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fdError;
        for (fs::directory_iterator fd(proc->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
             fd.increment(fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd->path(), linkError) == target && !linkError)
                return std::stoll(name);
        }
    }
    return 0;
}

#endif

} // namespace

TSerialRefusal ExplainSerialRefusal(const std::string& devicePath) {
    TSerialRefusal r;
#if !defined(_WIN32)
    int64_t pid = LockHolder(devicePath);
    if (pid == 0)
        pid = OpenHolder(devicePath);
    if (pid != 0) {
        r.Kind = TSerialRefusal::InUse;
        r.Pid = pid;
        r.Program = ProcessName(pid);
        r.OwnProcess = pid == static_cast<int64_t>(::getpid());
        return r;
    }
    // No holder to be seen: what the system says to an open of its own tells a
    // refusal of the user from a device held exclusively.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return r; // it opens now: the refusal was a lock that has gone since
    }
    if (errno == EACCES || errno == EPERM)
        r.Kind = TSerialRefusal::Denied;
    else if (errno == EBUSY)
        r.Kind = TSerialRefusal::InUse;
#else
    (void)devicePath;
#endif
    return r;
}

std::string SerialRefusalText(const TSerialRefusal& r) {
    switch (r.Kind) {
    case TSerialRefusal::InUse: {
        if (r.Pid == 0)
            return "the port is in use by another program";
        std::string holder = "process " + std::to_string(r.Pid);
        if (!r.Program.empty())
            holder += " (" + r.Program + ")";
        if (r.OwnProcess)
            return "the port is already open in this program, " + holder;
        return "the port is in use by another program: " + holder +
               " has it; close that program (or the other Brevio) or choose another port";
    }
    case TSerialRefusal::Denied:
        return "Permission denied; is the user in the group of the device (often \"dialout\")?";
    case TSerialRefusal::Unknown:
        break;
    }
    return "the port could not be locked or opened; another program may have it";
}
