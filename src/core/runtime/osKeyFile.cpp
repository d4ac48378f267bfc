// The OS side of the credential key: the user's configuration folder, owner-only
// permissions and a create-if-absent that cannot half-write the key.
#include "uKeyFile.h"

#include "osFileIo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#if defined(_WIN32)
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

std::string DefaultKeyFileName() {
    const std::string over = Env("BREVIO_KEY_FILE");
    if (!over.empty())
        return over;
#if defined(_WIN32)
    const std::string appData = Env("APPDATA");
    if (appData.empty())
        return std::string();
    return (fs::path(appData) / "brevio" / "credential.key").string();
#else
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    const std::string xdg = Env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/')
        return (fs::path(xdg) / "brevio" / "credential.key").string();
    const std::string home = Env("HOME");
    if (home.empty())
        return std::string();
    return (fs::path(home) / ".config" / "brevio" / "credential.key").string();
#endif
}

#if defined(_WIN32)

// The user's profile folder is private to the user by its default access rules.
TKeyFileStatus ReadKeyFile(const std::string& fileName, size_t size, std::string& key, std::string& note) {
    std::error_code ec;
    if (!fs::exists(fileName, ec))
        return TKeyFileStatus::Missing;
    std::ifstream in(fileName, std::ios::binary);
    std::string data(size + 1, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (static_cast<size_t>(in.gcount()) != size) {
        note = "the key file " + fileName + " is damaged (wrong size)";
        return TKeyFileStatus::Failed;
    }
    data.resize(size);
    key = data;
    return TKeyFileStatus::Ok;
}

bool CreateKeyFile(const std::string& fileName, std::string& key, std::string& note) {
    std::error_code ec;
    fs::create_directories(fs::path(fileName).parent_path(), ec);
    if (fs::exists(fileName, ec))
        return ReadKeyFile(fileName, key.size(), key, note) == TKeyFileStatus::Ok;
    const std::string temp = fileName + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(key.data(), static_cast<std::streamsize>(key.size()));
        if (!out) {
            note = "cannot write " + temp;
            return false;
        }
    }
    fs::rename(temp, fileName, ec);
    if (ec) {
        note = ec.message();
        return false;
    }
    return true;
}

#else

namespace {

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Creates the folder and any missing parents; the ones made here are the owner's only.
bool MakeFolder(const fs::path& folder, std::string& note) {
    if (folder.empty())
        return true;
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    if (!MakeFolder(folder.parent_path(), note))
        return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        note = ErrnoText("cannot create the folder " + folder.string());
        return false;
    }
    return true;
}

} // namespace

TKeyFileStatus ReadKeyFile(const std::string& fileName, size_t size, std::string& key, std::string& note) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return TKeyFileStatus::Missing;
        note = ErrnoText("cannot open the key file " + fileName);
        return TKeyFileStatus::Failed;
    }
    struct stat st {};
    TKeyFileStatus status = TKeyFileStatus::Ok;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        note = "the key file " + fileName + " is not a regular file";
        status = TKeyFileStatus::Failed;
    } else if ((st.st_mode & 077) != 0) {
        if (st.st_uid == ::geteuid() && ::fchmod(fd, 0600) == 0) {
            note = "the key file " + fileName + " was readable by other users; it is now the owner's only";
        } else {
            note = "the key file " + fileName + " is readable by other users and cannot be made private";
            status = TKeyFileStatus::Failed;
        }
    }
    if (status == TKeyFileStatus::Ok) {
        std::string data(size + 1, '\0');
        size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got != size) {
            note = "the key file " + fileName + " is damaged (wrong size)";
            status = TKeyFileStatus::Failed;
        } else {
            data.resize(size);
            key = data;
        }
    }
    ::close(fd);
    return status;
}

bool CreateKeyFile(const std::string& fileName, std::string& key, std::string& note) {
    const fs::path target(fileName);
    if (!MakeFolder(target.parent_path(), note))
        return false;

    // Write the key under a private temporary name first, then link it to the real name:
    // link() never replaces an existing file, so of two programs creating the key at the
    // same time exactly one wins, and nobody ever sees a half-written key.
    std::string temp = fileName + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        note = ErrnoText("cannot create a key file beside " + fileName);
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, key) && ::fsync(fd) == 0;
    if (!ok)
        note = ErrnoText("cannot write the key file " + temp);
    if (::close(fd) != 0 && ok) {
        note = ErrnoText("cannot write the key file " + temp);
        ok = false;
    }
    if (ok && ::link(temp.c_str(), fileName.c_str()) != 0) {
        if (errno == EEXIST) {
            ::unlink(temp.c_str());
            return ReadKeyFile(fileName, key.size(), key, note) == TKeyFileStatus::Ok;
        }
        // Some file systems (FAT, some network shares) have no hard links: fall back on a
        // rename, which can only lose the race in the rare case of two creators at once.
        if ((errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) &&
            ::access(fileName.c_str(), F_OK) != 0 && ::rename(temp.c_str(), fileName.c_str()) == 0)
            return true;
        note = ErrnoText("cannot create the key file " + fileName);
        ok = false;
    }
    ::unlink(temp.c_str());
    return ok;
}

#endif
