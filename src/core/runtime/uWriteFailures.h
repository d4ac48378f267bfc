// Telling the owner about files that cannot be written, for files written again
// and again (every packet, every minute). A data folder that turned read-only or
// full fails every write; a warning per write would flood the log and the status
// bar and bury everything else. So the first failure of a file is told with the
// system's reason, a failure that goes on is told again at most once an hour, and
// the first write that works again says so once.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class TWriteFailures {
public:
    static constexpr uint32_t kRepeatMs = 60 * 60 * 1000;

    // A failed write of fileName. message is what the owner reads ("Could not open
    // file /x/data.csv"), reason the system's words for it.
    void Failed(const std::string& fileName, const std::string& message, const std::string& reason);
    // A write of fileName that worked.
    void Succeeded(const std::string& fileName);
    bool Failing(const std::string& fileName) const { return mFailing.count(fileName) != 0; }

private:
    struct TState {
        uint32_t ReportTick = 0; // when the failure was last told
        uint64_t Total = 0;      // failures since the file last worked
    };
    std::map<std::string, TState> mFailing;
};
