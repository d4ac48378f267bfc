// The history store filled by the station from the in-process console, in
// virtual time, on a real SQLite file: nothing the console wrote is lost or
// doubled across a disconnection, a ring written over during an outage is
// named, and a long download says how far it has got.
#include "../../core/station/StationFixture.h"

#include "../../history/HistoryTestSupport.h"
#include "uHistoryKeeper.h"
#include "uVpClient.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

namespace {

// The times (Unix seconds) of every record the console's ring holds.
std::set<int64_t> ConsoleRecordTimes(TVpSimConsole& console) {
    TVpSimArchive& archive = console.Archive();
    const int oldest = archive.Count() < TVpSimArchive::kRecords ? 0 : archive.Next();
    std::set<int64_t> times;
    auto& dt = TDateTimeUtils::Instance();
    for (int k = 0; k < archive.Count(); ++k) {
        const std::string r = archive.Record(oldest + k);
        auto word = [&](size_t at) {
            return static_cast<int>(static_cast<uint8_t>(r[at]) | static_cast<uint8_t>(r[at + 1]) << 8);
        };
        const int date = word(0), time = word(2);
        const TDateTime local =
            dt.MakeDate(static_cast<uint16_t>((date >> 9) + 2000), static_cast<uint16_t>((date >> 5) & 15),
                        static_cast<uint16_t>(date & 31)) +
            (time / 100 * 60 + time % 100) / 1440.0;
        times.insert(UnixSecondsOf(dt.LocalToUtc(local)));
    }
    return times;
}

class HistoryFillTest : public StationTest {
protected:
    static TVpSimOptions Console(uint32_t interval, uint32_t prefillDays) {
        TVpSimOptions o = DefaultOptions();
        o.ArchiveIntervalMinutes = interval;
        o.ArchivePrefillDays = prefillDays;
        return o;
    }
    explicit HistoryFillTest(TVpSimOptions o = Console(5, 1)) : StationTest(46188.5, o) {
        Settings().WLDataLocation.clear();
        keeper = std::make_unique<THistoryKeeper>((folder / "history.sqlite").string());
        MakeStation();
        station->ArchiveStore = keeper.get();
        station->OnArchiveRecord = TStationRecordEvent(
            [this](TStation*, const TArchiveSample& s) { announced.push_back(UnixSecondsOf(s.Utc)); });
    }
    ~HistoryFillTest() override { station.reset(); }

    std::set<int64_t> StoredTimes() {
        std::set<int64_t> times;
        for (const auto& r : keeper->Store()->Records(0, INT64_MAX, {THistoryField::TempOut}))
            EXPECT_TRUE(times.insert(r.Time).second) << "record " << r.Time << " stored twice";
        return times;
    }

    std::unique_ptr<THistoryKeeper> keeper;
    std::vector<int64_t> announced;
};

TEST_F(HistoryFillTest, EveryRecordTheConsoleWroteIsStoredOnceAcrossADisconnection) {
    ASSERT_TRUE(keeper->Store());
    Connect();
    RunSeconds(30 * 60);
    const size_t liveBefore = announced.size();
    // The records written while connected were each fetched and announced once.
    EXPECT_GE(liveBefore, 5u) << log.Dump();
    EXPECT_EQ(std::set<int64_t>(announced.begin(), announced.end()).size(), announced.size());

    station->SetConnected(false);
    RunSeconds(3 * 3600); // 36 records written while nobody listens
    Connect();
    RunSeconds(12 * 60);

    EXPECT_EQ(StoredTimes(), ConsoleRecordTimes(console)) << log.Dump();
    // The download at the reconnect is not announced as new records; the one after it is.
    EXPECT_LE(announced.size(), liveBefore + 4);
    EXPECT_GT(announced.size(), liveBefore);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "History gap"), 0) << log.Dump();
    EXPECT_EQ(log.Count("clock has gone back") + log.Count("clock was set back"), 0) << log.Dump();
    EXPECT_TRUE(station->GetConnected());
    // The statistics were seeded once, from the store.
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "stored archive records into running averages"), 1);
    EXPECT_EQ(log.Count("Failed to open archive file"), 0) << "no month file looked for without a folder";
}

// A full disk: a Warning (once), the link streams on, and the records the store
// could not take come again from the console at the next fetch.
TEST_F(HistoryFillTest, AFullDiskLosesNothingTheConsoleStillHolds) {
    THistoryStore& store = *keeper->Store();
    ASSERT_EQ(store.LimitPages(store.PageCount()), THistoryStatus::Ok);
    Connect();
    RunSeconds(20 * 60);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "History: the disk is full"), 1) << log.Dump();
    EXPECT_EQ(store.RecordCount(), 0);
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(station->GetConnected());
    EXPECT_GT(published.size(), 500u) << "the LOOP stream ran on";

    ASSERT_EQ(store.LimitPages(1 << 20), THistoryStatus::Ok);
    RunSeconds(6 * 60); // the next record the console writes brings all that was missing
    EXPECT_EQ(StoredTimes(), ConsoleRecordTimes(console)) << log.Dump();
}

// A store that SQLite refuses to write while brevio runs ("attempt to write a
// readonly database", made by the connection itself, so that it works as root):
// one Warning with what the owner can look at, not one per record, the link
// streams on, and once writes work again everything the console holds is kept.
TEST_F(HistoryFillTest, AStoreThatCannotBeWrittenSaysSoOnceAndKeepsRecordsWhenItCanAgain) {
    THistoryStore& store = *keeper->Store();
    ASSERT_EQ(store.RefuseWrites(true), THistoryStatus::Ok) << store.LastError();
    Connect();
    RunSeconds(40 * 60); // the download and eight records, each refused
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "History: records not kept ("), 1) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "attempt to write a readonly database); the file and its "
                                                   "folder allow brevio to write them, so the disk itself"),
              1)
        << log.Dump();
    EXPECT_EQ(log.Count("History"), 1) << "said once, not at every record\n" << log.Dump();
    EXPECT_EQ(store.RecordCount(), 0);
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(station->GetConnected());

    ASSERT_EQ(store.RefuseWrites(false), THistoryStatus::Ok) << store.LastError();
    RunSeconds(6 * 60); // the next record the console writes brings all that was missing
    EXPECT_EQ(StoredTimes(), ConsoleRecordTimes(console)) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "History: records are kept again"), 1) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "History: records not kept ("), 1) << log.Dump();
}

// The file removed or moved away while brevio runs: one Warning, and the records go on
// into a new file at the name, filled with all the console still holds. The write-ahead
// log SQLite leaves behind belongs to the old file and is kept aside.
TEST_F(HistoryFillTest, AFileRemovedOrMovedAwayWhileRunningIsStartedAgainAtItsName) {
    const std::filesystem::path path = folder / "history.sqlite";
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved away" : "removed");
        Connect();
        RunSeconds(12 * 60);
        const int64_t kept = keeper->Store()->RecordCount();
        ASSERT_GT(kept, 0) << log.Dump();
        const std::filesystem::path away = folder / "moved.sqlite";
        if (moved)
            std::filesystem::rename(path, away);
        else
            std::filesystem::remove(path);
        log.Messages.clear();
        RunSeconds(6 * 60); // the console's next record
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "was removed or replaced while brevio runs"), 1)
            << log.Dump();
        ASSERT_TRUE(std::filesystem::exists(path));
        RunSeconds(6 * 60);
        EXPECT_EQ(StoredTimes(), ConsoleRecordTimes(console)) << log.Dump();
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "was removed or replaced"), 1) << "said once";
        // The write-ahead log the old file left is kept aside, not taken by the new one.
        EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal.orphaned" + (moved ? ".1" : "")));
        station->SetConnected(false);
    }
}

// A damaged file: moved aside with a Serious line, and a fresh store fills.
TEST_F(HistoryFillTest, ADamagedFileIsMovedAsideWithASeriousLine) {
    station.reset();
    keeper.reset();
    const std::string path = (folder / "history.sqlite").string();
    std::ofstream(path, std::ios::binary) << std::string(4096, '\x5a');
    keeper = std::make_unique<THistoryKeeper>(path);
    ASSERT_TRUE(keeper->Store());
    EXPECT_EQ(log.Count(TDiagnosticLevel::Serious, "was damaged or not a database; it is kept as"), 1)
        << log.Dump();
    EXPECT_TRUE(std::filesystem::exists(keeper->Store()->MovedAside()));
    MakeStation();
    station->ArchiveStore = keeper.get();
    Connect();
    RunSeconds(60);
    EXPECT_EQ(StoredTimes(), ConsoleRecordTimes(console));
}

class HistoryGapTest : public HistoryFillTest {
protected:
    HistoryGapTest() : HistoryFillTest(Console(1, 0)) {}
};

// One-minute records: the ring of 2560 holds under 43 hours, so a 45-hour
// outage loses records for good, and the warning says which.
TEST_F(HistoryGapTest, ARingWrittenOverDuringAnOutageGivesOneGapWarning) {
    Connect();
    RunSeconds(10 * 60);
    const int64_t lastBefore = *StoredTimes().rbegin();
    station->SetConnected(false);
    RunSeconds(45 * 3600);
    const int64_t oldestKept = *ConsoleRecordTimes(console).begin();
    ASSERT_GT(oldestKept, lastBefore + 60);
    std::vector<std::string> progress;
    station->OnArchiveProgress = TStationProgressEvent([&](TStation*, int32_t read, int32_t pages) {
        progress.push_back(std::to_string(read) + "/" + std::to_string(pages));
    });
    const int keptBefore = log.Count("new console archive records kept");
    Connect();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return log.Count("new console archive records kept") > keptBefore; },
                                   600000, 100))
        << log.Dump();

    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "History gap from "), 1);
    EXPECT_EQ(log.Count("clock has gone back") + log.Count("clock was set back"), 0)
        << "the ring's end is no set-back";
    auto& dt = TDateTimeUtils::Instance();
    auto hm = [&](int64_t t) {
        uint16_t h = 0, m = 0;
        dt.SplitHourMinute(dt.UtcToLocal(DateTimeOfUnix(t)), h, m);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02u:%02u", h, m);
        return std::string(buf);
    };
    for (const auto& m : log.Messages)
        if (m.Text.find("History gap from") != std::string::npos) {
            EXPECT_NE(m.Text.find(hm(lastBefore)), std::string::npos) << m.Text;
            EXPECT_NE(m.Text.find(hm(oldestKept)), std::string::npos) << m.Text;
        }
    // Everything before the gap and everything the ring still holds is stored,
    // the records written during the download too, once the stream shows them.
    RunSeconds(150);
    const std::set<int64_t> stored = StoredTimes();
    for (int64_t t : ConsoleRecordTimes(console))
        EXPECT_TRUE(stored.count(t)) << t;

    // The whole ring was read: an Info line at every tenth of it, and every page reported.
    int lines = 0;
    for (const auto& m : log.Messages)
        if (m.Level == TDiagnosticLevel::Info &&
            m.Text.find("Reading the console's archive: page ") != std::string::npos)
            ++lines;
    EXPECT_EQ(lines, 10) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Reading the console's archive: page 512 of 512"), 1)
        << log.Dump();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "512/512");
    EXPECT_GE(progress.size(), 500u);
}

// How many records the seeding said it read from the store.
int SeededFromStore(const TLogCapture& log) {
    int n = -1;
    for (const auto& m : log.Messages)
        if (m.Text.find("stored archive records into running averages") != std::string::npos)
            n = std::stoi(m.Text.substr(m.Text.find("Reading ") + 8));
    return n;
}

// A store holding a month from the future (a month file named for a month to
// come, imported by an older Brevio): the download continues from the newest
// real record, so every record the console holds is kept, and the averages are
// not seeded from the future.
TEST_F(HistoryFillTest, AFutureMonthInTheStoreLosesNothing) {
    const int64_t now = UnixSecondsOf(clock.NowUtc());
    std::vector<THistoryRecord> future;
    std::mt19937 rng(3);
    for (int k = 0; k < 288; ++k)
        future.push_back(RandomRecord(rng, now + 180 * 86400 + 300 * k));
    ASSERT_EQ(keeper->Store()->Insert(future), THistoryStatus::Ok);

    Connect();
    RunSeconds(32 * 60);
    std::set<int64_t> stored = StoredTimes();
    for (int64_t t : ConsoleRecordTimes(console))
        EXPECT_TRUE(stored.count(t)) << "console record " << t << " not kept\n" << log.Dump();
    EXPECT_GT(announced.size(), 4u) << "the records written while connected were fetched";
    const int seeded = SeededFromStore(log);
    EXPECT_GT(seeded, 250) << log.Dump();
    EXPECT_LE(static_cast<size_t>(seeded), ConsoleRecordTimes(console).size()) << "no record from the future";
}

class HistoryClockTest : public HistoryFillTest {
protected:
    static TVpSimOptions Ahead() {
        TVpSimOptions o = Console(5, 1);
        o.ClockOffsetSeconds = 30 * 60;
        return o;
    }
    HistoryClockTest() : HistoryFillTest(Ahead()) { Settings().SyncTime = 1; }
};

// A console clock half an hour ahead, set right by brevio's clock sync: the
// records stamped in the future are refused (one Warning), never become the
// place the next download starts from, and once their time has come every
// record the console holds is kept.
TEST_F(HistoryClockTest, AConsoleClockAheadAndSetRightLosesNothing) {
    Connect();
    RunSeconds(120);
    const int64_t now = UnixSecondsOf(clock.NowUtc());
    ASSERT_FALSE(StoredTimes().empty()) << log.Dump();
    EXPECT_LE(*StoredTimes().rbegin(), now + THistoryStore::kFutureMarginSeconds) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "stamped later than this computer's clock were not kept"),
              1)
        << log.Dump();
    EXPECT_EQ(log.Count("Setting console time to match PC"), 1) << log.Dump();

    RunSeconds(90 * 60);
    EXPECT_EQ(StoredTimes(), ConsoleRecordTimes(console)) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "stamped later than this computer's clock were not kept"),
              1)
        << "said once, not at every fetch";
    EXPECT_EQ(log.Count("clock has gone back"), 0) << "this console's clock only stretched an interval";
    EXPECT_LE(SeededFromStore(log), 300) << log.Dump();
}

// A page of the store damaged while brevio was stopped, and no check at the
// open: the read that meets it moves the file aside with a Serious line, and
// a fresh store is filled with everything the console holds.
TEST_F(HistoryFillTest, DamageFoundAtAReadIsHandledLikeADamagedFile) {
    Connect();
    RunSeconds(60);
    ASSERT_GT(keeper->Store()->RecordCount(), 250);
    station.reset();
    keeper.reset();
    const std::string path = (folder / "history.sqlite").string();
    const auto size = std::filesystem::file_size(path);
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        const std::string garbage(4096, '\x5a');
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    keeper = std::make_unique<THistoryKeeper>(path, 0);
    THistoryStore* const held = keeper->Store(); // as the Trends window holds it
    ASSERT_TRUE(held);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Serious, "History file"), 0) << "nothing checked at the open";
    MakeStation();
    station->ArchiveStore = keeper.get();
    Connect();
    RunSeconds(120);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Serious, "is damaged ("), 1) << log.Dump();
    bool aside = false;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        aside = aside || e.path().filename().string().find("history.sqlite.damaged-") == 0;
    EXPECT_TRUE(aside);
    EXPECT_EQ(keeper->Store(), held) << "the fresh store is the one its holders have";
    EXPECT_EQ(StoredTimes(), ConsoleRecordTimes(console)) << log.Dump();
    EXPECT_GT(SeededFromStore(log), 250) << "seeded from the fresh store, filled first\n" << log.Dump();
}

// The same damage with the file's check on, as brevio opens the store: the
// check runs beside the writer, and what it found is handled at the next call.
TEST_F(HistoryFillTest, TheChecksFindingIsHandledAtTheNextCall) {
    Connect();
    RunSeconds(60);
    station.reset();
    keeper.reset();
    const std::string path = (folder / "history.sqlite").string();
    const auto size = std::filesystem::file_size(path);
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        const std::string garbage(4096, '\x5a');
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // A bound far beyond what a small file needs, so that the check always ends.
    keeper = std::make_unique<THistoryKeeper>(path, 600);
    ASSERT_TRUE(keeper->Store());
    keeper->Store()->FinishCheck();
    EXPECT_TRUE(keeper->Store()->IsDamaged());
    MakeStation();
    station->ArchiveStore = keeper.get();
    Connect();
    RunSeconds(120);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Serious, "is damaged (SQLite's check of the file: "), 1)
        << log.Dump();
    EXPECT_EQ(StoredTimes(), ConsoleRecordTimes(console)) << log.Dump();
}

// A store that cannot be opened says once what the owner can do about it, and
// the link runs on without history.
TEST_F(HistoryFillTest, AStoreThatCannotBeOpenedSaysWhyOnce) {
    station.reset();
    keeper.reset();
    const std::string path = (folder / "gone" / "history.sqlite").string();
    keeper = std::make_unique<THistoryKeeper>(path);
    EXPECT_FALSE(keeper->Store());
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "History is off for this run: "), 1) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "unable to open database file; the folder " +
                                                       (folder / "gone").string() + " does not exist"),
              1)
        << log.Dump();
    MakeStation();
    station->ArchiveStore = keeper.get();
    Connect();
    RunSeconds(15 * 60);
    EXPECT_TRUE(station->GetConnected());
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "History"), 1) << "said once\n" << log.Dump();
}

// A data folder on a disk mounted read-only (as the system does to a card after
// errors): SQLite cannot even open the store ("unable to open database file"); said
// once, naming the read-only disk rather than the folder's owner, and the link runs
// on. Mounting needs root; elsewhere the test says so and skips.
TEST_F(HistoryFillTest, AStoreOnADiskMountedReadOnlySaysSoOnce) {
    station.reset();
    keeper.reset();
    const std::filesystem::path disk = folder / "card";
    std::filesystem::create_directories(disk);
    if (::mount("brevio-test", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a file system here (" << std::strerror(errno) << "; needs root)";
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{disk.string()};
    const std::string path = (disk / "history.sqlite").string();
    ASSERT_TRUE(THistoryKeeper(path).Store()) << log.Dump(); // a store, then closed
    ASSERT_EQ(::mount("brevio-test", disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    log.Messages.clear();
    keeper = std::make_unique<THistoryKeeper>(path);
    MakeStation();
    station->ArchiveStore = keeper.get();
    Connect();
    RunSeconds(15 * 60);
    EXPECT_TRUE(station->GetConnected());
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning,
                        "the disk that holds " + disk.string() + " is mounted read-only"),
              1)
        << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "History"), 1) << "said once\n" << log.Dump();
    EXPECT_EQ(log.Count("belongs to"), 0) << "not the owner's doing";
}

// The same while connected, with the console's clock set back two minutes:
// the records it writes then bear times before the newest kept, which a fetch
// of what follows the newest would skip. The fetch brings fewer records than
// the console wrote, so the span is read again, and they are kept.
TEST_F(HistoryFillTest, RecordsStampedBeforeTheNewestAfterASetBackAreReadAgain) {
    Connect();
    RunSeconds(10 * 60 + 30);
    const int64_t last = *StoredTimes().rbegin();
    ASSERT_EQ(last, *ConsoleRecordTimes(console).rbegin());
    auto& dt = TDateTimeUtils::Instance();
    for (int k = 1; k <= 2; ++k) {
        uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0;
        const TDateTime local = dt.UtcToLocal(DateTimeOfUnix(last - 180 + 60 * k));
        dt.SplitDate(local, y, mo, d);
        dt.SplitHourMinute(local, h, mi);
        TVpSimArchiveData r;
        r.Date = TVpSimArchiveData::DateStamp(y, mo, d);
        r.Time = static_cast<uint16_t>(h * 100 + mi);
        r.TempOut = static_cast<int16_t>(400 + k);
        console.Archive().Add(EncodeArchiveRecord(r));
    }
    RunSeconds(6 * 60);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "History: the console's clock has gone back"), 1)
        << log.Dump();
    const auto kept = keeper->Store()->Records(last - 179, last, {THistoryField::TempOut});
    ASSERT_EQ(kept.size(), 2u) << log.Dump();
    for (int k = 1; k <= 2; ++k)
        EXPECT_DOUBLE_EQ(kept[static_cast<size_t>(k - 1)].Values[static_cast<size_t>(THistoryField::TempOut)],
                         40.0 + k / 10.0);
    EXPECT_EQ(StoredTimes(), ConsoleRecordTimes(console)) << log.Dump();
}

// The link closed in the middle of the download at connect (a stop, a SIGTERM):
// the pages already read are kept.
TEST_F(HistoryGapTest, TheDownloadsPagesAreKeptWhenTheStationStops) {
    RunSeconds(2 * 86400); // a full ring of one-minute records
    int32_t pagesRead = 0;
    MakeStation();
    station->ArchiveStore = keeper.get();
    station->OnArchiveProgress =
        TStationProgressEvent([&](TStation*, int32_t read, int32_t) { pagesRead = read; });
    station->SetConnected(true);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return pagesRead >= 100; }, 600000, 10)) << log.Dump();
    ASSERT_LT(pagesRead, 512);
    station.reset();
    EXPECT_GE(keeper->Store()->RecordCount(), 5 * 100 - 5) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "(download broken off)"), 1) << log.Dump();
}

// A console that writes on after its clock was set back (a few minutes here):
// the download reads past the step, the records stamped ahead of it are not
// kept, and the ones written after it are, at their times.
TEST_F(HistoryFillTest, RecordsWrittenAfterTheConsolesClockWasSetBackAreKept) {
    Connect();
    RunSeconds(10 * 60);
    station->SetConnected(false);
    RunSeconds(60 * 60 + 30); // the console's own records up to a minute ago
    const int64_t last = *ConsoleRecordTimes(console).rbegin();
    auto& dt = TDateTimeUtils::Instance();
    auto record = [&](int64_t utc, int16_t temp) {
        uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0;
        const TDateTime local = dt.UtcToLocal(DateTimeOfUnix(utc));
        dt.SplitDate(local, y, mo, d);
        dt.SplitHourMinute(local, h, mi);
        TVpSimArchiveData r;
        r.Date = TVpSimArchiveData::DateStamp(y, mo, d);
        r.Time = static_cast<uint16_t>(h * 100 + mi);
        r.TempOut = temp;
        console.Archive().Add(EncodeArchiveRecord(r));
    };
    // Three stamped ahead (the clock two minutes fast), then the clock set back
    // three minutes and three more, which the console wrote later.
    for (int k = 2; k <= 4; ++k)
        record(last + 60 * k, 900);
    for (int k = 1; k <= 3; ++k)
        record(last + 60 * k, 500 + k);
    Connect();
    RunSeconds(60);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "History: the console's clock was set back from"), 1)
        << log.Dump();
    const auto kept = keeper->Store()->Records(last + 1, last + 5 * 60, {THistoryField::TempOut});
    ASSERT_EQ(kept.size(), 3u) << log.Dump();
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(kept[static_cast<size_t>(k - 1)].Time, last + 60 * k);
        EXPECT_DOUBLE_EQ(kept[static_cast<size_t>(k - 1)].Values[static_cast<size_t>(THistoryField::TempOut)],
                         50.0 + k / 10.0);
    }
}

} // namespace
