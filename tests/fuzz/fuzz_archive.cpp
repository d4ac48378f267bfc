// The console's archive download (DMPAFT) as the client runs it against a console
// that answers with whatever the input says: the first ACK or a refusal or nothing,
// a page-count block with a good or bad CRC (any page count, any first record),
// then for every page asked for a good page, a damaged one, a short one or none,
// with records that are raw bytes or carry a plausible stamp (so that downloads
// get far). Every record handed on then goes the way the station takes it:
// converted to a month-file record, decoded and added to the running statistics.
//
// Input: two bytes (rain collector, archive interval), the start of the records'
// clock and the "since" time; then, in the order the client asks, the console's
// answers (see TFuzzConsole). Past the end of the input every answer is a good
// page of unwritten records, which ends a download.
//
// What must hold:
//  - the download ends, with exactly one final status after its pages;
//  - a page is asked for again at most three times, no more pages are asked for
//    than the console announced, and nothing is sent after the end;
//  - every record handed on is a whole record of a page that arrived with a good
//    CRC, written (not 0 or all ones), stamped with a real date and time, Rev B,
//    newer than the one before it (or at most two hours older, after the first: the
//    console's clock set back) and than the time asked for, and not from the future;
//  - a record converts to a month-file record exactly when its date and time are
//    real ones (so every record handed on converts); a converted record has a time
//    of day within the day, and its values and the statistics built from them are
//    finite.
#include "FuzzArchiveChecks.h"

#include "ScriptComm.h"
#include "uFormatSettings.h"
#include "uNumUtils.h"
#include "uSharedTimer.h"
#include "uVirtualClock.h"
#include "uVpClient.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <cmath>
#include <set>
#include <vector>

namespace {

constexpr TDateTime kStartUtc = 46188.5; // 15 June 2026, noon
constexpr size_t kRecord = static_cast<size_t>(TVpClient::kArchiveRecordSize);

uint16_t LeWord(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

uint32_t StampOf(const std::string& record) {
    return static_cast<uint32_t>(LeWord(record, 0)) << 16 | LeWord(record, 2);
}

uint32_t StampAt(TDateTime local) {
    const TDateTimeFields f = DecodeDateTime(local);
    return static_cast<uint32_t>(f.Day + f.Month * 32 + (f.Year - 2000) * 512) << 16 |
           static_cast<uint32_t>(f.Hour * 100 + f.Minute);
}

// Minutes since 2000 of a stamp with a real date and time.
int64_t MinutesOf(uint32_t stamp) {
    const uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
    int64_t y = date / 512 + 2000;
    const int64_t m = (date / 32) % 16, d = date % 32;
    y -= m <= 2;
    const int64_t era = y / 400, yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return days * 1440 + time / 100 * 60 + time % 100;
}

void PutWord(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// A date and time the calendar has: what a record must carry to be converted.
bool RealDateTime(uint32_t stamp) {
    const uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
    const uint32_t day = date & 31, month = (date >> 5) & 15, year = (date >> 9) + 2000;
    static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const uint32_t days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= days && time / 100 <= 23 && time % 100 <= 59;
}

// The far end of the link, answering each write from the input.
class TFuzzConsole {
public:
    TFuzzConsole(TFuzzInput& in, TDateTime recordClock) : mIn(in), mClock(recordClock) {}

    std::vector<TScriptReply> Answer(const std::string& w) {
        if (w == "\n")
            return {{"\n\r"}};
        if (w == "DMPAFT\n") {
            mPages = false;
            switch (mIn.Byte() % 4) {
            case 2:
                return {{"!"}};
            case 3:
                return {};
            default:
                return {{"\x06"}};
            }
        }
        if (w.size() == 6) // the date block and its CRC
            return Header();
        if (w == "\x1B") {
            mPages = false;
            return {};
        }
        if (mPages && (w == "\x06" || w == "\x15")) {
            if (w == "\x06") {
                ++Asked;
                NaksInRow = 0;
            } else {
                MaxNaksInRow = std::max(MaxNaksInRow, ++NaksInRow);
            }
            return Page();
        }
        return {};
    }

    // Whole pages sent with a good CRC.
    std::vector<std::string> GoodPages;
    int Announced = -1; // pages announced by the last good page-count block
    int Asked = 0;      // pages asked for (ACK) since then
    int NaksInRow = 0;
    int MaxNaksInRow = 0;

private:
    std::vector<TScriptReply> Header() {
        const uint8_t mode = mIn.Byte() % 6;
        std::string block(4, '\0');
        PutWord(block, 0, mIn.Word() % 530); // pages, past the ring's 512 too
        PutWord(block, 2, mIn.Byte() % 8);   // first record, past the page's five too
        std::string reply = "\x06" + TNumUtils::AppendCRC(block);
        switch (mode) {
        case 3:
            reply[1 + mIn.Byte() % 6] ^= static_cast<char>(1 + mIn.Byte() % 255);
            break;
        case 4:
            return {{"!"}};
        case 5:
            return {};
        default:
            mPages = true;
            Announced = LeWord(reply, 1);
            Asked = 0;
            NaksInRow = 0;
            break;
        }
        return {{reply}};
    }

    std::vector<TScriptReply> Page() {
        const uint8_t mode = mIn.Byte() % 8;
        if (mode == 7)
            return {}; // lost on the way
        std::string page(1, static_cast<char>(mIn.Byte()));
        for (int i = 0; i < TVpClient::kArchiveRecordsPerPage; ++i)
            page += Record();
        page += std::string(4, '\0');
        page = TNumUtils::AppendCRC(page);
        switch (mode) {
        case 5:
            page[mIn.Byte() % page.size()] ^= static_cast<char>(1 + mIn.Byte() % 255);
            return {{page}};
        case 6:
            return {{page.substr(0, mIn.Byte() % page.size())}};
        default:
            GoodPages.push_back(page);
            return {{page}};
        }
    }

    // Raw bytes, or bytes with a stamp some minutes after the previous one (bit 0),
    // marked Rev B unless bit 7 says to keep the raw byte.
    std::string Record() {
        const uint8_t kind = mIn.Byte();
        std::string r(kRecord, '\0');
        for (char& c : r)
            c = static_cast<char>(mIn.Byte());
        if (kind & 1) {
            mClock += ((kind >> 1) & 0x3F) / 1440.0;
            const uint32_t stamp = StampAt(mClock);
            PutWord(r, 0, stamp >> 16);
            PutWord(r, 2, stamp & 0xFFFF);
            if (!(kind & 0x80))
                r[42] = 0;
        }
        return r;
    }

    TFuzzInput& mIn;
    TDateTime mClock; // local time of the last stamped record
    bool mPages = false;
};

struct TDownload {
    std::vector<std::string> Records;
    std::vector<TVpComResultStatus> Statuses;
    bool Ended() const { return !Statuses.empty() && Statuses.back() != TVpComResultStatus::MorePackets; }
};

bool InGoodPage(const std::string& record, const std::vector<std::string>& pages) {
    for (const std::string& p : pages)
        for (size_t at = 1; at + kRecord <= 1 + kRecord * TVpClient::kArchiveRecordsPerPage; at += kRecord)
            if (p.compare(at, kRecord, record) == 0)
                return true;
    return false;
}

void CheckRecords(const TDownload& d, const TFuzzConsole& console, uint32_t since, uint32_t future) {
    uint32_t last = since;
    for (const std::string& r : d.Records) {
        const uint32_t stamp = StampOf(r);
        FUZZ_CHECK(stamp != 0 && stamp != 0xFFFFFFFFu, "an unwritten record is never handed on");
        FUZZ_CHECK(RealDateTime(stamp), "a record without a real date and time is never handed on");
        // A step back of two hours at most, after the first record, is the console's clock
        // set back: the records after it are new ones and are read on.
        const bool setBack = last != since && stamp <= last && MinutesOf(last) - MinutesOf(stamp) <= 120;
        FUZZ_CHECK(
            stamp > last || setBack,
            "every record is newer than the one before (or the clock was set back) and the time asked for");
        FUZZ_CHECK(stamp <= future, "no record from the future is handed on");
        FUZZ_CHECK(r[42] == 0, "only Rev B records are handed on");
        FUZZ_CHECK(InGoodPage(r, console.GoodPages), "a record handed on comes whole from a good page");
        last = stamp;
    }
}

// The records as the station takes them: month-file records, decoded, into the statistics.
void CheckConversion(const TDownload& d, uint8_t collector, uint8_t interval) {
    TLoopRunning running;
    TArchiveDayClock dayClock;
    for (const std::string& r : d.Records) {
        TWlkWeatherRecord rec;
        TDateTime dayDate = -1;
        const bool converted = VpU::ConsoleArchiveToWlk(r, collector, interval, rec, dayDate);
        FUZZ_CHECK(converted == RealDateTime(StampOf(r)), "a record converts exactly when its date is real");
        if (!converted)
            continue;
        FUZZ_CHECK(rec.DataType() == 1 && rec.PackedTime() >= 1 && rec.PackedTime() <= 1440,
                   "a converted record is a weather record with a time of day within the day");
        FUZZ_CHECK(std::isfinite(dayDate) && dayDate == std::floor(dayDate), "a record's day is a whole day");
        AddArchiveRecord(rec, dayDate, dayClock, running);
    }
    CheckArchiveStats(running);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A zone with daylight saving, so record times cross its changes.
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    const uint8_t collector = in.Byte();
    const uint8_t interval = in.Byte();
    const uint16_t recordsBack = in.Word();
    const uint16_t sinceBack = in.Word();

    TVirtualClock clock(kStartUtc);
    TSharedTimer::ResetInstance();
    clock.Install();
    const TDateTime now = std::floor(clock.NowLocal() * 1440.0) / 1440.0;
    // Up to 45 days back, at whole minutes as a console stamps them; 0: everything.
    const TDateTime since = sinceBack == 0 ? 0 : now - sinceBack / 1440.0;
    TFuzzConsole console(in, now - recordsBack / 1440.0);
    TDownload download;
    {
        auto transport = std::make_unique<TScriptComm>();
        TScriptComm* comm = transport.get();
        comm->Console = [&](const std::string& w) { return console.Answer(w); };
        TVpClient client(std::move(transport), TCommKind::Serial);
        client.Connect();
        client.RequestArchive(since, TVpComDataEvent([&](TVpClient*, const TVpComCommandResult& r) {
                                  FUZZ_CHECK(!download.Ended(), "nothing is heard after the final status");
                                  download.Statuses.push_back(r.Status);
                                  if (r.Status != TVpComResultStatus::MorePackets)
                                      return;
                                  FUZZ_CHECK(r.Data.size() % kRecord == 0, "pages hand on whole records");
                                  for (size_t at = 0; at < r.Data.size(); at += kRecord)
                                      download.Records.push_back(r.Data.substr(at, kRecord));
                              }),
                              3);
        // Every answer uses up input, and past its end a download ends at the next
        // page: a download of this input ends in far less than a day.
        FUZZ_CHECK(clock.AdvanceUntil([&] { return download.Ended(); }, 86400000, 5), "the download ends");
        const size_t writes = comm->Writes.size();
        clock.Advance(60000);
        FUZZ_CHECK(comm->Writes.size() == writes, "nothing is sent after the end");
        FUZZ_CHECK(download.Ended(), "the final status stays the last");
    }
    TSharedTimer::ResetInstance();

    FUZZ_CHECK(console.MaxNaksInRow <= TVpClient::kArchivePageAttempts - 1,
               "a page is asked for again at most 3 times");
    FUZZ_CHECK(console.Announced < 0 || console.Asked <= console.Announced,
               "no more pages are asked for than announced");
    const uint32_t sinceStamp = since == 0 ? 0 : StampAt(since);
    CheckRecords(download, console, sinceStamp, StampAt(clock.NowLocal() + 1.0 / 24.0));
    CheckConversion(download, collector, interval);
    return 0;
}
