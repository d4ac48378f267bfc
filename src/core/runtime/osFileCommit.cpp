// The OS side of CommitFile: the flush to the disk and the atomic rename need the
// system's own calls, which the standard library does not offer.
#include "uFileCommit.h"

#include "osFileIo.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

std::string CommitTempName(const std::string& fileName) {
    return fileName + ".tmp";
}

namespace {

// The file that is really replaced: the target of a symbolic link, else the name itself.
std::string ResolveTarget(const std::string& fileName) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(fileName, ec))) {
        fs::path target = fs::read_symlink(fileName, ec);
        if (!ec) {
            if (target.is_relative())
                target = fs::path(fileName).parent_path() / target;
            return target.lexically_normal().string();
        }
    }
    return fileName;
}

} // namespace

#if defined(_WIN32)

bool CommitFile(const std::string& fileName, std::string_view content, std::string& error,
                TCommitMode commitMode) {
    const bool durable = commitMode == TCommitMode::Durable;
    const std::string target = ResolveTarget(fileName);
    const std::string temp = CommitTempName(target);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            error = "cannot write " + temp;
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        error = ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

#else

namespace {

std::string ErrnoText(const char* what, const std::string& name) {
    return std::string(what) + " " + name + ": " + std::strerror(errno);
}

// Makes the rename itself durable. A failure here loses nothing that a crash would
// not, so it is not reported.
void SyncFolder(const std::string& target) {
    const fs::path parent = fs::path(target).parent_path();
    const fs::path dir = parent.empty() ? fs::path(".") : parent;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool CommitFile(const std::string& fileName, std::string_view content, std::string& error,
                TCommitMode commitMode) {
    const bool durable = commitMode == TCommitMode::Durable;
    const std::string target = ResolveTarget(fileName);
    const std::string temp = CommitTempName(target);

    mode_t mode = 0644; // less what the umask takes away, for a new file
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0;
    if (existed)
        mode = st.st_mode & 07777;

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        error = ErrnoText("cannot create", temp);
        return false;
    }
    // The replacement keeps the bits of the file it replaces (a leftover temporary
    // file would otherwise keep its own through O_TRUNC).
    if (existed)
        ::fchmod(fd, mode);
    bool ok = WriteAll(fd, content);
    if (!ok)
        error = ErrnoText("cannot write", temp);
    if (ok && durable && ::fsync(fd) != 0) {
        error = ErrnoText("cannot flush", temp);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = ErrnoText("cannot close", temp);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = ErrnoText("cannot rename over", target);
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    if (durable)
        SyncFolder(target);
    return true;
}

#endif
