// vpctl config: the console's whole setup in words (or as one JSON object), and
// changing it: keys checked before anything is sent, data-losing changes asked
// about first (with the console's records read into the history store before
// they go), every write read back. A brevio that holds the data folder holds the
// console link too, and vpctl leaves it alone.
#include "uVpCtlSession.h"

#include "uArchiveSeed.h"
#include "uDataFolder.h"
#include "uFolderLock.h"
#include "uHistoryFields.h"
#include "uHistoryStore.h"
#include "uJson.h"
#include "uSerialLock.h"
#include "uStrUtils.h"
#include "uTimeUtils.h"
#include "uVpCtlOutput.h"
#include "uVpSetupCommands.h"
#include "uVpSetupSession.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <cstdio>
#ifdef __linux__
#include <arpa/inet.h>
#include <netinet/in.h>
#endif
#include <iostream>

namespace {

// Runs a setup session step to its end in the event loop.
int RunSetup(TSession& s, const TArgs& a, TVpSetupSession& setup,
             const std::function<void(TVpSetupSession::TDone)>& start, const char* what) {
    bool done = false, ok = false;
    std::string error;
    start([&](bool good, const std::string& why) {
        done = true;
        ok = good;
        error = why;
    });
    WaitUntil([&] { return done; }, Seconds(a.Timeout + 30));
    (void)s;
    (void)setup;
    if (!done) {
        if (gStop)
            return kExitFailure;
        return Fail(kExitNoAnswer, std::string("the console did not complete ") + what);
    }
    if (!ok)
        return Fail(kExitNoAnswer, error);
    return kExitOk;
}

// The owner's answer to a question; an empty line, or no answer at all (the end of the input), takes the
// default, which is always the choice that loses nothing.
bool Ask(const std::string& question, bool byDefault) {
    std::fprintf(stderr, "%s %s ", question.c_str(), byDefault ? "[Y/n]" : "[y/N]");
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line))
        return byDefault;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    if (line.empty())
        return byDefault;
    return line == "y" || line == "Y" || line == "yes" || line == "Yes";
}

std::string StoreFile(const TArgs& a) {
    if (!a.Db.empty())
        return a.Db;
    return TDataFolder::FilePath(THistoryStore::kFileName);
}

// The console's records into the history store; the number stored and the number new.
int SaveRecords(const TArgs& a, const std::string& records, const TVpSetup& setup, int& total) {
    THistoryStatus status = THistoryStatus::Ok;
    std::string error;
    const std::string path = StoreFile(a);
    auto store = THistoryStore::OpenWriter(path, &status, &error);
    if (!store)
        return Fail(kExitFailure, "cannot open " + path + " for writing: " + error + "; nothing changed");
    std::vector<THistoryRecord> out;
    TArchiveDayClock clock;
    // The ring may hold records of an earlier interval too; the records' own spacing tells.
    const uint8_t interval = TArchiveSeeder::IntervalOf(records);
    VpU::ForEachConsoleRecord(records, static_cast<uint8_t>(setup.RainCollector()),
                              interval ? interval : static_cast<uint8_t>(setup.ArchiveMinutes),
                              [&](const TWlkWeatherRecord& rec, TDateTime day) {
                                  TArchiveSample sample;
                                  sample.Utc = clock.RecordUtc(day, rec.PackedTime());
                                  VpU::DecodeArchiveRecord(rec, sample.Sensors, sample.Extras);
                                  THistoryRecord r;
                                  r.Time = UnixSecondsOf(sample.Utc);
                                  r.Interval = sample.Extras.Interval;
                                  r.Values = HistoryValuesOf(sample);
                                  out.push_back(r);
                                  return true;
                              });
    int inserted = 0;
    if (store->Insert(out, &inserted) != THistoryStatus::Ok)
        return Fail(kExitFailure,
                    "the records could not be stored (" + store->LastError() + "); nothing changed");
    total = static_cast<int>(out.size());
    std::fprintf(stderr, "vpctl: %d archive records read into %s (%d new)\n", total, path.c_str(), inserted);
    return kExitOk;
}

void PrintSetup(const TArgs& a, const TVpSetup& setup, const TVersionInfo& version, const std::string& nver,
                int archiving) {
    const std::vector<TVpSetupText> items = DescribeSetup(setup);
    if (a.Json) {
        TJsonWriter w;
        w.BeginObject();
        for (const TVpSetupText& t : items) {
            w.Key(t.Key);
            if (t.Number)
                w.Number(std::strtod(t.Value.c_str(), nullptr),
                         t.Value.find('.') == std::string::npos ? 0 : 1);
            else
                w.String(t.Value);
            // The zone in words beside the index (or offset) that config set takes back.
            if (t.Key == "time-zone")
                w.Member("time-zone-text", TimeZoneText(setup));
        }
        w.Member("firmware-date", version.Date > 0 ? IsoDate(version.Date) : std::string());
        w.Member("firmware-version", nver);
        w.Key("archiving");
        if (archiving < 0)
            w.Null();
        else
            w.Bool(archiving == 1);
        w.EndObject();
        Print(w.Take() + "\n");
        return;
    }
    std::string text;
    for (const TVpSetupText& t : items)
        text += Format("%-22s %-26s %s\n", t.Key.c_str(), t.Value.c_str(), t.Words.c_str());
    text += Format("%-22s %-26s %s\n", "firmware-date",
                   version.Date > 0 ? IsoDate(version.Date).c_str() : "?", version.Text.c_str());
    text += Format("%-22s %-26s\n", "firmware-version", nver.empty() ? "?" : nver.c_str());
    text += Format("%-22s %-26s %s\n", "archiving",
                   archiving < 0   ? "?"
                   : archiving > 0 ? "yes"
                                   : "no",
                   archiving > 0 ? "a record was written within the last two intervals"
                                 : "no record within the last two intervals (START starts it)");
    Print(text);
}

// Whether the console writes records: one within the last two intervals and a minute.
int ArchivingRuns(TSession& s, const TVpSetup& setup) {
    TVpComCommandResult r;
    if (s.Request(vcGetTime, "", r) != kExitOk || r.Data.size() != 9 || !s.Client().CheckCRC(r.Data, 2, 8))
        return -1;
    const TDateTime console = VpU::DecodeConsoleTime(r.Data);
    if (console == 0 || setup.ArchiveMinutes <= 0)
        return -1;
    std::string records;
    if (s.Archive(console - (2.0 * setup.ArchiveMinutes + 1.0) / 1440.0, records) != kExitOk)
        return -1;
    return records.empty() ? 0 : 1;
}

std::string NverText(const std::string& reply) {
    // "\n\rOK\n\r1.90\n\r"
    std::string t = reply.size() > 6 ? reply.substr(6) : std::string();
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    return t;
}

// Whether some program on this computer is connected to the TCP data logger at host:port (Linux: the
// kernel's table of TCP connections). A logger serves one client: connecting now would cut that one off.
bool LoggerHeldHere(const std::string& host, int port) {
#ifdef __linux__
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%08X:%04X", address.s_addr, static_cast<unsigned>(port));
    std::FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f)
        return false;
    char line[512];
    bool held = false;
    while (!held && std::fgets(line, sizeof line, f)) {
        char local[64] = {}, remote[64] = {};
        unsigned state = 0;
        if (std::sscanf(line, " %*d: %63s %63s %x", local, remote, &state) == 3)
            held = state == 1 && std::string(remote) == wanted; // 1: established
    }
    std::fclose(f);
    return held;
#else
    (void)host;
    (void)port;
    return false;
#endif
}

} // namespace

int Config(const TArgs& a, TLogView& log) {
    std::vector<std::string> items = a.Operands;
    if (!items.empty() && items[0] == "set")
        items.erase(items.begin());
    const bool change = !items.empty();
    if (!a.Operands.empty() && a.Operands[0] == "set" && !change)
        return Fail(kExitUsage, "config set needs KEY=VALUE (see vpctl --help)");

    // Values that are wrong whatever the console holds are refused before the link is opened.
    if (change) {
        TVpSetupPlan plan;
        std::string error;
        TVpSetup blank;
        blank.ArchiveMinutes = 0;
        if (!PlanSetupChanges(blank, items, plan, error))
            return Fail(kExitFailure, error + "; nothing written");
    }

    // A brevio on this data folder holds the console link: never fight it for the logger.
    if (!a.DataDir.empty())
        TDataFolder::SetDataFolder(a.DataDir);
    TFolderLock lock;
    int64_t pid = 0;
    std::string lockError;
    if (lock.Take(TDataFolder::FilePath(TDataFolder::kLockFileName), pid, lockError) ==
        TFolderLock::TResult::HeldByOther)
        return Fail(kExitUnreachable,
                    "brevio" + (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
                        " is running on " + TDataFolder::FilePath("") +
                        " and holds the console link. Change the setup in its window (Settings > Console "
                        "Setup...), or stop it first and run vpctl again.");

    if (a.Serial.empty() && LoggerHeldHere(a.TcpHost, a.TcpPort))
        return Fail(
            kExitUnreachable,
            "another program on this computer (a running brevio?) is connected to the data logger at " +
                LinkName(a) +
                "; a TCP data logger serves one client at a time. Change the setup in brevio's window "
                "(Settings > Console Setup...), or stop that program first and run vpctl again.");

    TSession s(a, log);
    int rc = s.Open();
    if (rc != kExitOk) {
        if (rc == kExitUnreachable && !a.Serial.empty()) {
            const TSerialRefusal refusal = ExplainSerialRefusal(a.Serial);
            if (refusal.Kind != TSerialRefusal::Unknown)
                std::fprintf(stderr, "vpctl: %s\n", SerialRefusalText(refusal).c_str());
        } else if (rc == kExitUnreachable) {
            std::fprintf(stderr,
                         "vpctl: a TCP data logger serves one client at a time: if brevio (or another "
                         "program) is connected to it, change the setup there or stop it first\n");
        }
        return rc;
    }
    TVpSetupSession setup(s.Client());
    rc = RunSetup(
        s, a, setup, [&](TVpSetupSession::TDone d) { setup.Read(std::move(d)); }, "the setup read");
    if (rc != kExitOk)
        return rc;

    if (!change) {
        TVpComCommandResult ver;
        TVersionInfo version;
        if (s.Request(vcVer, "", ver) == kExitOk)
            VpU::ParseVersion(ver.Data, version);
        std::string nverText;
        {
            TVpComCommandRequest r;
            bool done = false;
            r.Command = &VpNverCommand;
            r.Retries = 2;
            r.OnData = TVpComDataEvent([&](TVpClient*, const TVpComCommandResult& res) {
                if (res.Status == TVpComResultStatus::Finished)
                    nverText = NverText(res.Data);
                done = true;
            });
            s.Client().RequestCommand(r, false);
            WaitUntil([&] { return done; }, Seconds(a.Timeout));
        }
        PrintSetup(a, setup.Setup(), version, nverText, ArchivingRuns(s, setup.Setup()));
        return kExitOk;
    }

    TVpSetupPlan plan;
    std::string error;
    if (!PlanSetupChanges(setup.Setup(), items, plan, error))
        return Fail(kExitFailure, error + "; nothing written");
    if (plan.Steps.empty()) {
        std::fprintf(stderr, "vpctl: the console already has this setup; nothing written\n");
        return kExitOk;
    }

    // Data-losing changes: ask first, and keep the console's records.
    std::string changes;
    for (const std::string& c : plan.Changes)
        changes += (changes.empty() ? "" : ", ") + c;
    if (plan.LosesArchive) {
        std::string records;
        rc = s.Archive(0, records);
        if (rc != kExitOk)
            return Fail(rc, "the console's archive could not be read; nothing written");
        const size_t count = records.size() / TVpClient::kArchiveRecordSize;
        bool save = true;
        if (!a.Yes) {
            if (!Ask(Format("The console's archive holds %zu records; after this change (%s) the console no "
                            "longer offers them. Go ahead?",
                            count, changes.c_str()),
                     false))
                return Fail(kExitFailure, "nothing changed");
            save = count > 0 && Ask(Format("Read the %zu records into the history store (%s) first?", count,
                                           StoreFile(a).c_str()),
                                    true);
        }
        if (save && count > 0) {
            int stored = 0;
            rc = SaveRecords(a, records, setup.Setup(), stored);
            if (rc != kExitOk)
                return rc;
        }
    } else if (plan.LosesHighsLows && !a.Yes) {
        if (!Ask("The console forgets these highs or lows (" + changes + "). Go ahead?", false))
            return Fail(kExitFailure, "nothing changed");
    }

    rc = RunSetup(
        s, a, setup, [&](TVpSetupSession::TDone d) { setup.Apply(plan, std::move(d)); }, "the change");
    if (rc != kExitOk)
        return rc;
    for (const std::string& c : setup.Confirmed())
        Print(c + "\n");
    return kExitOk;
}
