// vpctl history export: the whole history store copied once to a shared PostgreSQL
// server, the same tables and rows as brevio's own copy makes, for a station that
// starts using the server after years. Rows the server has already are left alone,
// so an export can be run again, or beside a running brevio, without doubling any.
#include "uVpCtl.h"

#include "uDataFolder.h"
#include "uDbRows.h"
#include "uHistoryStore.h"
#include "uIniFile.h"
#include "uPgSink.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Waits for the sink's next event (a connect or a batch ends in exactly one).
TDbEvent Await(IDbSink& sink) {
    for (;;) {
        std::vector<TDbEvent> events = sink.Poll();
        if (!events.empty())
            return events.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string StationOf(const TArgs& a, const TIniFile& ini) {
    if (!a.Station.empty())
        return a.Station;
    const std::string configured = ini.ReadString("Database", "DbStation", "");
    if (!configured.empty())
        return configured;
    // As brevio names it: the lower-case Weather Underground id, else the callsign.
    std::string id = ini.ReadString("Wunderground", "WunderId", "");
    if (id.empty())
        id = ini.ReadString("APRS", "AprsCallsign", "");
    for (char& c : id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id.empty() ? "vantage" : id;
}

} // namespace

int HistoryExport(const TArgs& a, const std::string& storePath) {
    // A server that closes the connection under a write must cost an error, not the
    // program (as brevio itself ignores the signal).
    std::signal(SIGPIPE, SIG_IGN);
    const TIniFile ini(TDataFolder::FilePath("Tolvane.ini"));
    TDbOptions o;
    o.Url = !a.DbUrl.empty() ? a.DbUrl : ini.ReadString("Database", "DbUrl", "");
    if (o.Url.empty())
        return Fail(kExitUsage, "history export needs --db-url (or DbUrl in brevio's settings)");
    if (DbUrlHasPassword(o.Url))
        return Fail(kExitUsage, "the connection string holds a password; give it in PGPASSWORD or ~/.pgpass");
    // The password: libpq's own ways (PGPASSWORD, ~/.pgpass), never the command line.
    o.TlsMode = ini.ReadString("Database", "DbTlsMode", "");
    o.Station = StationOf(a, ini);
    o.Schema = DbSchemaSql();
    o.NewestSql = "SELECT NULL::bigint WHERE $1::text IS NOT NULL"; // an export goes through everything

    std::string error;
    auto store = THistoryStore::OpenReader(storePath, &error);
    if (!store)
        return Fail(kExitFailure, error);
    const int64_t total = store->RecordCount();
    TPgSink sink;
    sink.Open(o);
    TDbEvent e = Await(sink);
    if (e.Kind != TDbEventKind::Connected)
        return Fail(kExitUnreachable, DbUrlForDisplay(o.Url) + ": " + e.Text);
    std::fprintf(stderr, "vpctl: copying %lld records of %s to %s as station \"%s\"\n",
                 static_cast<long long>(total), storePath.c_str(), DbUrlForDisplay(o.Url).c_str(),
                 o.Station.c_str());
    const auto began = std::chrono::steady_clock::now();
    int64_t after = INT64_MIN / 2, copied = 0, nextReport = total / 10;
    for (;;) {
        int64_t first = 0;
        TDbBatch batch = DbArchiveBatch(*store, o.Station, after, &first);
        if (batch.RowCount == 0)
            break;
        const int64_t through = batch.Through;
        const size_t rows = batch.RowCount;
        batch.With.push_back(DbDailyBatch(*store, o.Station, first, through));
        sink.Submit(std::move(batch));
        if ((e = Await(sink)).Kind != TDbEventKind::Copied)
            return Fail(kExitFailure, DbUrlForDisplay(o.Url) + ": " + e.Text);
        after = through;
        copied += static_cast<int64_t>(rows);
        if (copied >= nextReport && total > 0) {
            std::fprintf(stderr, "vpctl: %lld of %lld records (%lld %%)\n", static_cast<long long>(copied),
                         static_cast<long long>(total), static_cast<long long>(copied * 100 / total));
            nextReport += std::max<int64_t>(1, total / 10);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "vpctl: %lld records copied in %.1f s (%.0f records/s)\n",
                 static_cast<long long>(copied), seconds,
                 seconds > 0 ? static_cast<double>(copied) / seconds : 0.0);
    return kExitOk;
}
