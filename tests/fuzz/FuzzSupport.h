// What every fuzz target shares: a check that stops the run with the broken
// property named (libFuzzer then keeps the input; the replay driver fails), a
// reader that takes typed values off the front of the input, and a private
// scratch folder for targets whose parser reads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

// Stops the process when a property does not hold. abort() rather than an
// exception: libFuzzer treats it as a crash and writes the input out.
#define FUZZ_CHECK(cond, what)                                                                               \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s (%s)\n", __FILE__, __LINE__, what, #cond);      \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// Takes values off the front of the input; past the end every value reads as 0
// and every text as empty, so a target never reads outside the input.
class TFuzzInput {
public:
    TFuzzInput(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    uint8_t Byte() { return mPos < mSize ? mData[mPos++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t Long() { return static_cast<uint32_t>(Word() | (static_cast<uint32_t>(Word()) << 16)); }
    bool Flag() { return (Byte() & 1) != 0; }
    // Up to maxLength bytes, the length taken from the input first.
    std::string Text(size_t maxLength) {
        const size_t n = std::min<size_t>(Byte() % (maxLength + 1), Remaining());
        std::string s(reinterpret_cast<const char*>(mData + mPos), n);
        mPos += n;
        return s;
    }
    // Everything not yet taken.
    std::string Rest() {
        std::string s(reinterpret_cast<const char*>(mData + mPos), mSize - mPos);
        mPos = mSize;
        return s;
    }
    size_t Remaining() const { return mSize - mPos; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// A folder of this process under the system's temporary folder, made on first use
// and removed when the process ends normally.
class TFuzzScratch {
public:
    static const std::filesystem::path& Folder() {
        static TFuzzScratch scratch;
        return scratch.mPath;
    }
    static std::string File(const std::string& name) { return (Folder() / name).string(); }
    // Plain descriptors rather than streams: a stream allocates and fills a buffer
    // for every file, and these run for every input.
    static void Write(const std::string& path, std::string_view bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZ_CHECK(fd >= 0, "the scratch file can be written");
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            FUZZ_CHECK(n > 0, "the scratch file can be written");
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    static std::string Read(const std::string& path) {
        std::string text;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return text;
        char piece[4096];
        for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;)
            text.append(piece, static_cast<size_t>(n));
        ::close(fd);
        return text;
    }

private:
    TFuzzScratch() {
        // Memory-backed where there is one: targets write a file per input, and the
        // settings store syncs what it writes.
        std::error_code ec;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                ? std::filesystem::path("/dev/shm")
                : std::filesystem::temp_directory_path();
        std::string pattern = (base / "brevio-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        mPath = pattern;
    }
    ~TFuzzScratch() {
        std::error_code ec;
        std::filesystem::remove_all(mPath, ec);
    }
    std::filesystem::path mPath;
};
