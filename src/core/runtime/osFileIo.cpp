/*
 * Tests a folder for write access and, on POSIX, writes a whole buffer to a descriptor.
 */
#include "osFileIo.h"
#include "uFileAccess.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

bool FolderWritable(const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return false;
#if defined(_WIN32)
    return ::_access(folder.c_str(), 2) == 0;
#else
    // Creating a file in a folder needs search permission (X_OK) as well as write permission.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

#if !defined(_WIN32)
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // A signal came before any byte was written, so the same data is tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // After 4096 of 10000 bytes, the next pass writes the remaining 5904.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}
#endif
