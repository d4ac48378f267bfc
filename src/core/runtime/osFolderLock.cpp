// The OS side of the data-folder lock: flock on POSIX (held by the open file, dropped
// at the process's end), LockFileEx on Windows.
#include "uFolderLock.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#else
#include "osFileIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

int64_t ParsePid(std::string_view text) {
    int64_t pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        pid = pid * 10 + (c - '0');
        if (pid > 0x7fffffff)
            return 0;
    }
    return pid;
}

} // namespace

#if defined(_WIN32)

// Windows locks are mandatory: a lock on the bytes that hold the id would stop the second
// program reading them. The lock covers one byte far beyond the end of the file instead.
namespace {
constexpr DWORD kLockOffsetHigh = 0x7fffffff;
}

TFolderLock::TResult TFolderLock::Take(const std::string& fileName, int64_t& holderPid, std::string& error) {
    holderPid = 0;
    if (Held())
        return TResult::Taken;
    HANDLE h = ::CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open " + fileName + " (error " + std::to_string(::GetLastError()) + ")";
        return TResult::Failed;
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = ::GetLastError();
        char text[32] = {};
        DWORD got = 0;
        ::ReadFile(h, text, sizeof text - 1, &got, nullptr);
        ::CloseHandle(h);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            holderPid = ParsePid(std::string_view(text, got));
            return TResult::HeldByOther;
        }
        error = "cannot lock " + fileName + " (error " + std::to_string(code) + ")";
        return TResult::Failed;
    }
    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
    DWORD put = 0;
    ::SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    ::SetEndOfFile(h);
    ::WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &put, nullptr);
    mHandle = reinterpret_cast<intptr_t>(h);
    return TResult::Taken;
}

void TFolderLock::Release() {
    if (!Held())
        return;
    ::CloseHandle(reinterpret_cast<HANDLE>(mHandle)); // closing the handle drops the lock
    mHandle = kNone;
}

#else

TFolderLock::TResult TFolderLock::Take(const std::string& fileName, int64_t& holderPid, std::string& error) {
    holderPid = 0;
    if (Held())
        return TResult::Taken;
    // Readable by all: the id of the running program is no secret, and a second start by
    // another user must be able to name it.
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot open " + fileName + ": " + std::strerror(errno);
        return TResult::Failed;
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int code = errno;
        char text[32] = {};
        const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        if (code == EWOULDBLOCK) {
            holderPid = got > 0 ? ParsePid(std::string_view(text, static_cast<size_t>(got))) : 0;
            return TResult::HeldByOther;
        }
        error = "cannot lock " + fileName + ": " + std::strerror(code);
        return TResult::Failed;
    }
    // The id is written only under the lock. A reader that finds the lock held reads the
    // holder's id, or for a moment between these calls nothing or an earlier holder's id.
    // Should writing fail, the lock still holds; only the id in the message is missing.
    [[maybe_unused]] const bool wrote =
        ::ftruncate(fd, 0) == 0 && WriteAll(fd, std::to_string(::getpid()) + "\n");
    mHandle = fd;
    return TResult::Taken;
}

void TFolderLock::Release() {
    if (!Held())
        return;
    ::close(static_cast<int>(mHandle)); // closing the last descriptor drops the lock
    mHandle = kNone;
}

#endif
