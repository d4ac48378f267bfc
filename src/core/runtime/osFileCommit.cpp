// The OS side of CommitFile: the flush to the disk and the atomic rename need the
// system's own calls, which the standard library does not offer.
#include "uFileCommit.h"

#include "osFileIo.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdio> // renameat2
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

std::string CommitTempName(const std::string& fileName) {
    return fileName + ".tmp";
}

std::string CommitSpareName(const std::string& fileName) {
    const fs::path p(fileName);
    return (p.parent_path() / ("." + p.filename().string() + ".spare")).string();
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

namespace {

std::string WinErrorText(const char* what, const std::string& name) {
    return std::string(what) + " " + name + ": error " + std::to_string(::GetLastError());
}

} // namespace

bool CommitFile(const std::string& fileName, std::string_view content, std::string& error,
                TCommitMode commitMode) {
    const bool durable = commitMode == TCommitMode::Durable;
    const std::string target = ResolveTarget(fileName);
    const std::string temp = CommitTempName(target);
    // A leftover of a crash goes first; CREATE_NEW then makes a file of our own and
    // never opens one that somebody else put (or linked) there in the meantime.
    ::DeleteFileA(temp.c_str());
    HANDLE file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = WinErrorText("cannot create", temp);
        return false;
    }
    bool ok = true;
    const char* p = content.data();
    size_t left = content.size();
    while (ok && left > 0) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        ok = ::WriteFile(file, p, chunk, &written, nullptr) != 0 && written > 0;
        p += written;
        left -= written;
    }
    if (!ok)
        error = WinErrorText("cannot write", temp);
    if (ok && durable && ::FlushFileBuffers(file) == 0) {
        error = WinErrorText("cannot flush", temp);
        ok = false;
    }
    if (::CloseHandle(file) == 0 && ok) {
        error = WinErrorText("cannot close", temp);
        ok = false;
    }
    // Write-through makes the rename itself durable, as the folder flush does elsewhere.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    if (ok && ::MoveFileExA(temp.c_str(), target.c_str(), flags) == 0) {
        error = WinErrorText("cannot rename over", target);
        ok = false;
    }
    if (!ok)
        ::DeleteFileA(temp.c_str());
    return ok;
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

// Puts the new file in the target's place. ext4, as it is mounted by default,
// writes a file out to the disk at once when it is renamed over another one (so
// that a program that forgot to flush loses nothing in a crash). For a file that is
// replaced every two seconds and needs no flush, that is a disk write and a sleep
// each time: on a Raspberry Pi's SD card, wear; here, most of what a packet costs.
// A swap of the two names does not count as such a replacement, so where the
// system offers one the names are swapped and the old file (now at the temporary
// name) removed after. Readers see the old content or the new one either way.
bool ReplaceTarget(const std::string& temp, const std::string& target, bool swap) {
#if defined(RENAME_EXCHANGE)
    if (swap && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temp.c_str());
        return true;
    }
    // No swap on this file system (or the target went away): a plain rename.
#else
    (void)swap;
#endif
    return ::rename(temp.c_str(), target.c_str()) == 0;
}

// The two files that take turns under a name, as this process left them: the one at the
// spare's name and the one it wrote last (now under the name). Each is known by device and
// inode, and is kept open once this process has opened it, so that a commit at every packet
// needs neither an open nor a close: one look at the spare's name tells that it is still
// the same file, alone under that name.
struct TTurnFile {
    dev_t Dev = 0;
    ino_t Ino = 0;
    int Fd = -1;
};
struct TSpare {
    std::string Name; // CommitSpareName of the target
    TTurnFile Spare;
    TTurnFile Written;
};
std::mutex gSpareLock;
std::map<std::string, TSpare> gSpares;
// Files replaced at every packet are few; a process that has rewritten more names than
// this (a test going through temporary folders) starts its memory afresh.
constexpr size_t kMaxSpares = 16;

void CloseTurnFile(TTurnFile& f) {
    if (f.Fd >= 0)
        ::close(f.Fd);
    f.Fd = -1;
}

bool Same(const TTurnFile& f, const struct stat& st) {
    return f.Dev == st.st_dev && f.Ino == st.st_ino;
}

// A file that may be written into: a regular file with no other name.
bool Alone(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

void ForgetSpare(const std::string& target) {
    const auto it = gSpares.find(target);
    if (it == gSpares.end())
        return;
    CloseTurnFile(it->second.Spare);
    CloseTurnFile(it->second.Written);
    gSpares.erase(it);
}

// The spare of target opened for writing (in st its state) when it is the file this
// process left there; -1 otherwise (none yet, a crash's leftover, or something else put
// there), and the memory of it is gone.
int OpenOwnSpare(TSpare& entry, struct stat& st) {
    TTurnFile& spare = entry.Spare;
    if (spare.Fd >= 0) {
        if (::fstatat(AT_FDCWD, entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && Alone(st) &&
            Same(spare, st))
            return spare.Fd;
        CloseTurnFile(spare);
        spare = {};
        return -1;
    }
    if (spare.Ino == 0)
        return -1;
    const int fd = ::open(entry.Name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, &st) == 0 && Alone(st) && Same(spare, st)) {
        spare.Fd = fd;
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    spare = {};
    return -1;
}

// Writes every byte from the start of the file, whatever its offset.
bool WriteAllFromStart(int fd, std::string_view data) {
    off_t at = 0;
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
        at += n;
    }
    return true;
}

// Rewritten, for an existing regular file: the spare takes the content and the two swap.
bool CommitIntoSpare(const std::string& target, const struct stat& old, std::string_view content,
                     std::string& error) {
    const std::lock_guard<std::mutex> lock(gSpareLock);
    const mode_t mode = old.st_mode & 07777;
    auto found = gSpares.find(target);
    if (found == gSpares.end()) {
        if (gSpares.size() >= kMaxSpares) {
            for (auto& [name, e] : gSpares) {
                CloseTurnFile(e.Spare);
                CloseTurnFile(e.Written);
            }
            gSpares.clear();
        }
        found = gSpares.emplace(target, TSpare{CommitSpareName(target), {}, {}}).first;
    }
    TSpare& entry = found->second;
    const std::string& spare = entry.Name;
    struct stat st {};
    int fd = OpenOwnSpare(entry, st);
    if (fd < 0) {
        // As for a temporary file: created exclusively, after removing what is there.
        constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        ::unlink(spare.c_str());
        fd = ::open(spare.c_str(), kCreate, mode);
        if (fd < 0) {
            error = ErrnoText("cannot create", spare);
            ForgetSpare(target);
            return false;
        }
        if (::fstat(fd, &st) != 0)
            st = {};
        entry.Spare = {st.st_dev, st.st_ino, fd};
    }
    if ((st.st_mode & 07777) != mode)
        ::fchmod(fd, mode);
    // Written over from the start, and cut to the new length only when it is shorter than
    // what the spare held: the file keeps its blocks, and nobody opens it by this name.
    bool ok = WriteAllFromStart(fd, content);
    if (!ok)
        error = ErrnoText("cannot write", spare);
    if (ok && st.st_size > static_cast<off_t>(content.size()) &&
        ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) {
        error = ErrnoText("cannot write", spare);
        ok = false;
    }
    if (!ok) {
        ForgetSpare(target);
        ::unlink(spare.c_str());
        return false;
    }
#if defined(RENAME_EXCHANGE)
    if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        // The file that was under the name is the spare now; still open when it is the one
        // written last time.
        TTurnFile next{old.st_dev, old.st_ino, -1};
        if (entry.Written.Fd >= 0 && Same(entry.Written, old))
            next.Fd = entry.Written.Fd;
        else
            CloseTurnFile(entry.Written);
        entry.Written = entry.Spare;
        entry.Spare = next;
        return true;
    }
#endif
    // No swap here: the spare becomes the file, and the next commit makes a new spare.
    ForgetSpare(target);
    if (::rename(spare.c_str(), target.c_str()) != 0) {
        error = ErrnoText("cannot rename over", target);
        ::unlink(spare.c_str());
        return false;
    }
    return true;
}

} // namespace

bool CommitFile(const std::string& fileName, std::string_view content, std::string& error,
                TCommitMode commitMode) {
    const bool durable = commitMode == TCommitMode::Durable;
    // One look at the name serves both questions for the usual file that is no link:
    // what is replaced, and with which permission bits. data.csv is committed at
    // every packet, and each call into the system counts at that rate.
    struct stat st {};
    bool existed = ::lstat(fileName.c_str(), &st) == 0;
    std::string target = fileName;
    if (existed && S_ISLNK(st.st_mode)) {
        target = ResolveTarget(fileName);
        existed = ::stat(target.c_str(), &st) == 0;
    }
    if (commitMode == TCommitMode::Rewritten && existed && S_ISREG(st.st_mode))
        return CommitIntoSpare(target, st, content, error);
    const std::string temp = CommitTempName(target);

    mode_t mode = 0644; // less what the umask takes away, for a new file
    if (existed)
        mode = st.st_mode & 07777;

    // The file is created exclusively and without following a link. Whatever is
    // already at the temporary name (a leftover of a crash, or a symbolic link
    // somebody planted there) makes that fail; it is removed (unlink removes a link,
    // never what it points to) and the creation tried once more, so a link planted
    // again in between makes the commit fail instead of writing through it.
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temp.c_str(), kCreate, mode);
    if (fd < 0 && errno == EEXIST) {
        ::unlink(temp.c_str());
        fd = ::open(temp.c_str(), kCreate, mode);
    }
    if (fd < 0) {
        error = ErrnoText("cannot create", temp);
        return false;
    }
    // The replacement keeps the bits of the file it replaces (the umask may have
    // taken some away at creation).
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
    if (ok && !ReplaceTarget(temp, target, existed && S_ISREG(st.st_mode) && !durable)) {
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
