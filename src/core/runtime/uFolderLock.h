// One program per data folder. Two copies of brevio on one folder (the service and a
// window started from the desktop) would knock each other off a TCP data logger, split
// the packets between them and overwrite each other's files. Whoever starts first takes
// an exclusive lock on a small file in the folder and writes its process id there; the
// operating system drops the lock when the process ends, however it ends, so a crash
// never leaves a stale lock behind. The file itself stays: removing it would let a
// third process lock a new file while the second still holds the old one.
#pragma once

#include <cstdint>
#include <string>

class TFolderLock {
public:
    enum class TResult {
        Taken,       // this process holds the lock now
        HeldByOther, // another process holds it; its id is in holderPid when known
        Failed       // the lock file cannot be opened or locked; error says why
    };

    TFolderLock() = default;
    ~TFolderLock() { Release(); }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Takes the lock on fileName (created when missing) without waiting. holderPid is 0
    // when the holder has not written its id yet or wrote none.
    TResult Take(const std::string& fileName, int64_t& holderPid, std::string& error);
    void Release();
    bool Held() const { return mHandle != kNone; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t mHandle = kNone;
};
