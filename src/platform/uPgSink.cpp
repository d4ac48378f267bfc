#include "uPgSink.h"

#include <QMetaObject>
#include <QObject>

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>

namespace {

using TClock = std::chrono::steady_clock;

// libpq's messages end in a line break; the log wants one line.
std::string OneLine(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    for (char& c : s)
        if (c == '\n' || c == '\t')
            c = ' ';
    return s.empty() ? std::string("no reason given") : s;
}

// What a failed connection attempt says about its cause: a refused login does not
// change by itself; anything else may pass.
TDbFailure ConnectFailure(pg_conn* conn) {
    if (PQconnectionNeedsPassword(conn) || PQconnectionUsedPassword(conn))
        return TDbFailure::Refused;
    const std::string text = OneLine(PQerrorMessage(conn));
    for (const char* refusal : {"authentication failed", "no password supplied", "does not exist",
                                "no pg_hba.conf entry", "permission denied"})
        if (text.find(refusal) != std::string::npos)
            return TDbFailure::Refused;
    return TDbFailure::Network;
}

} // namespace

TPgSink::TPgSink() : mNotifier(std::make_unique<QObject>()) {
    mThread = std::thread([this] { Run(); });
}

TPgSink::~TPgSink() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQuit = true;
        mAbort = true;
    }
    mWake.notify_all();
    mThread.join();
    // Calls still queued for the notifier go with it.
    mNotifier.reset();
}

void TPgSink::InstallFactory() {
    IDbSink::SetFactory([] { return std::make_unique<TPgSink>(); });
}

void TPgSink::Open(const TDbOptions& options) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpenRequest = options;
        mBatchRequest.reset();
        mAbort = false;
        mBusy = true;
    }
    mWake.notify_all();
}

void TPgSink::Close() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpenRequest.reset();
        mBatchRequest.reset();
        mAbort = true;
    }
    mWake.notify_all();
}

bool TPgSink::Submit(TDbBatch batch) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mBusy || mBatchRequest)
            return false;
        mBatchRequest = std::move(batch);
        mBusy = true;
    }
    mWake.notify_all();
    return true;
}

std::vector<TDbEvent> TPgSink::Poll() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<TDbEvent> out;
    out.swap(mEvents);
    return out;
}

void TPgSink::Post(TDbEvent event) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Bounded: one request at a time, and each ends in one event. The request is over
        // before its event can be read, so the owner may hand over the next at once.
        mEvents.push_back(std::move(event));
        mBusy = false;
    }
    if (OnEvents)
        QMetaObject::invokeMethod(
            mNotifier.get(),
            [this] {
                if (OnEvents)
                    OnEvents();
            },
            Qt::QueuedConnection);
}

void TPgSink::Fail(TDbFailure failure, const std::string& text) {
    Disconnect();
    TDbEvent e;
    e.Kind = TDbEventKind::Failed;
    e.Failure = failure;
    e.Text = text;
    Post(std::move(e));
}

void TPgSink::Run() {
    for (;;) {
        std::optional<TDbOptions> open;
        std::optional<TDbBatch> batch;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWake.wait(lock, [&] { return mQuit || mOpenRequest || mBatchRequest || (mAbort && mConn); });
            if (mQuit)
                break;
            if (mAbort && !mOpenRequest && !mBatchRequest) {
                lock.unlock();
                Disconnect();
                mBusy = false;
                continue;
            }
            open.swap(mOpenRequest);
            batch.swap(mBatchRequest);
        }
        // Each ends in one event, which marks the sink free again.
        if (open)
            Connect(*open);
        else if (batch)
            Copy(*batch);
    }
    Disconnect();
}

void TPgSink::Disconnect() {
    if (mConn)
        PQfinish(mConn);
    mConn = nullptr;
    mTempTables.clear();
}

TClock::time_point TPgSink::Deadline() const {
    return TClock::now() + std::chrono::milliseconds(mTimeoutMs);
}

bool TPgSink::WaitSocket(bool forWrite, TClock::time_point deadline) {
    const int fd = PQsocket(mConn);
    if (fd < 0)
        return false;
    while (!mAbort) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0)
            return false;
        // Short slices, so a Close or the program's end is answered soon.
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
    return false;
}

bool TPgSink::Flush(TClock::time_point deadline) {
    for (;;) {
        const int rc = PQflush(mConn);
        if (rc == 0)
            return true;
        if (rc < 0 || !WaitSocket(true, deadline))
            return false;
    }
}

void TPgSink::Connect(const TDbOptions& o) {
    Disconnect();
    mTimeoutMs = o.TimeoutMs;
    if (DbUrlHasPassword(o.Url)) {
        Fail(TDbFailure::Setup,
             "the connection string holds a password; it belongs in the DbPassword setting");
        return;
    }
    std::vector<const char*> keys{"dbname", "application_name", "connect_timeout"};
    const std::string timeout = std::to_string(std::max<uint32_t>(2, o.TimeoutMs / 1000));
    std::vector<const char*> values{o.Url.c_str(), "brevio", timeout.c_str()};
    if (!o.Password.empty()) {
        keys.push_back("password");
        values.push_back(o.Password.c_str());
    }
    if (!o.TlsMode.empty()) {
        keys.push_back("sslmode");
        values.push_back(o.TlsMode.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    mConn = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!mConn) {
        Fail(TDbFailure::Setup, "out of memory");
        return;
    }
    if (PQstatus(mConn) == CONNECTION_BAD) {
        const std::string text = OneLine(PQerrorMessage(mConn));
        Fail(text.find("invalid") != std::string::npos || text.find("missing") != std::string::npos
                 ? TDbFailure::Setup
                 : TDbFailure::Network,
             text);
        return;
    }
    const auto deadline = Deadline();
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            Fail(ConnectFailure(mConn), OneLine(PQerrorMessage(mConn)));
            return;
        }
        if (!WaitSocket(state == PGRES_POLLING_WRITING, deadline)) {
            Fail(TDbFailure::Network, mAbort ? "closed" : "no answer from the server");
            return;
        }
        state = PQconnectPoll(mConn);
    }
    // The server's notices ("... already exists, skipping") are not for the log.
    PQsetNoticeProcessor(
        mConn, [](void*, const char*) {}, nullptr);
    if (PQsetnonblocking(mConn, 1) != 0) {
        Fail(TDbFailure::Network, OneLine(PQerrorMessage(mConn)));
        return;
    }
    TDbFailure failure = TDbFailure::Network;
    std::string error;
    for (const std::string& sql : o.Schema)
        if (!Exec(sql, {}, PGRES_COMMAND_OK, nullptr, failure, error)) {
            Fail(failure, "the tables cannot be made: " + error);
            return;
        }
    std::string newest;
    if (!Exec(o.NewestSql, {o.Station}, PGRES_TUPLES_OK, &newest, failure, error)) {
        Fail(failure, error);
        return;
    }
    TDbEvent e;
    e.Kind = TDbEventKind::Connected;
    if (!newest.empty())
        e.Newest = std::stoll(newest);
    Post(std::move(e));
}

bool TPgSink::TakeResult(int want, std::string* value, TDbFailure& failure, std::string& error,
                         TClock::time_point deadline) {
    bool ok = true;
    bool any = false;
    for (;;) {
        while (PQisBusy(mConn)) {
            if (!WaitSocket(false, deadline)) {
                failure = TDbFailure::Network;
                error = mAbort ? "closed" : "no answer from the server";
                return false;
            }
            if (!PQconsumeInput(mConn)) {
                failure = TDbFailure::Network;
                error = OneLine(PQerrorMessage(mConn));
                return false;
            }
        }
        PGresult* r = PQgetResult(mConn);
        if (!r)
            break;
        any = true;
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_COPY_IN) {
            PQclear(r);
            return want == PGRES_COPY_IN;
        }
        if (status != want && ok) {
            ok = false;
            failure = status == PGRES_FATAL_ERROR && PQstatus(mConn) == CONNECTION_OK ? TDbFailure::Rejected
                                                                                      : TDbFailure::Network;
            error = OneLine(PQresultErrorMessage(r));
        } else if (ok && value && status == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) {
            *value = PQgetvalue(r, 0, 0);
        }
        PQclear(r);
    }
    if (!any && ok) {
        failure = TDbFailure::Network;
        error = OneLine(PQerrorMessage(mConn));
        return false;
    }
    return ok;
}

bool TPgSink::Exec(const std::string& sql, const std::vector<std::string>& params, int want,
                   std::string* value, TDbFailure& failure, std::string& error) {
    const auto deadline = Deadline();
    std::vector<const char*> p;
    for (const std::string& s : params)
        p.push_back(s.c_str());
    if (!PQsendQueryParams(mConn, sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(), nullptr,
                           nullptr, 0) ||
        !Flush(deadline)) {
        failure = TDbFailure::Network;
        error = OneLine(PQerrorMessage(mConn));
        return false;
    }
    return TakeResult(want, value, failure, error, deadline);
}

bool TPgSink::CopyIn(const std::string& sql, const std::string& rows, TDbFailure& failure,
                     std::string& error) {
    const auto deadline = Deadline();
    if (!PQsendQuery(mConn, sql.c_str()) || !Flush(deadline)) {
        failure = TDbFailure::Network;
        error = OneLine(PQerrorMessage(mConn));
        return false;
    }
    if (!TakeResult(PGRES_COPY_IN, nullptr, failure, error, deadline))
        return false;
    size_t at = 0;
    constexpr size_t kPiece = 256 * 1024;
    while (at < rows.size()) {
        const size_t n = std::min(kPiece, rows.size() - at);
        const int rc = PQputCopyData(mConn, rows.data() + at, static_cast<int>(n));
        if (rc < 0) {
            failure = TDbFailure::Network;
            error = OneLine(PQerrorMessage(mConn));
            return false;
        }
        if (rc == 0) { // would block: the socket takes more later
            if (!WaitSocket(true, deadline) || !Flush(deadline)) {
                failure = TDbFailure::Network;
                error = "no answer from the server";
                return false;
            }
            continue;
        }
        at += n;
    }
    while (PQputCopyEnd(mConn, nullptr) == 0)
        if (!WaitSocket(true, deadline)) {
            failure = TDbFailure::Network;
            error = "no answer from the server";
            return false;
        }
    if (!Flush(deadline)) {
        failure = TDbFailure::Network;
        error = OneLine(PQerrorMessage(mConn));
        return false;
    }
    return TakeResult(PGRES_COMMAND_OK, nullptr, failure, error, deadline);
}

bool TPgSink::CopyPart(const TDbBatch& b, TDbFailure& failure, std::string& error) {
    auto ident = [&](const std::string& name) {
        char* q = PQescapeIdentifier(mConn, name.c_str(), name.size());
        std::string out = q ? q : "\"\"";
        PQfreemem(q);
        return out;
    };
    if (!b.CheckSql.empty()) {
        std::string mismatch;
        if (!Exec(b.CheckSql, {}, PGRES_TUPLES_OK, &mismatch, failure, error))
            return false;
        if (!mismatch.empty()) {
            failure = TDbFailure::Rejected;
            error = "the table " + b.Table + " " + mismatch;
            return false;
        }
    }
    if (b.RowCount == 0)
        return true;
    std::string cols, keys, updates;
    for (const std::string& c : b.Columns) {
        cols += (cols.empty() ? "" : ", ") + ident(c);
        if (std::find(b.Key.begin(), b.Key.end(), c) == b.Key.end())
            updates += (updates.empty() ? "" : ", ") + ident(c) + " = EXCLUDED." + ident(c);
    }
    for (const std::string& k : b.Key)
        keys += (keys.empty() ? "" : ", ") + ident(k);
    const std::string table = ident(b.Table);
    const std::string temp = ident("brevio_in_" + b.Table);
    // The rows go into a temporary table first, then across, so rows already on the
    // server (sent before a lost acknowledgement) are no error. The temporary table lives
    // as long as the connection: made at its first use.
    if (mTempTables.insert(b.Table).second &&
        !Exec("CREATE TEMP TABLE IF NOT EXISTS " + temp + " (LIKE " + table + ") ON COMMIT DELETE ROWS", {},
              PGRES_COMMAND_OK, nullptr, failure, error))
        return false;
    return CopyIn("COPY " + temp + " (" + cols + ") FROM STDIN", b.Rows, failure, error) &&
           Exec("INSERT INTO " + table + " (" + cols + ") SELECT " + cols + " FROM " + temp +
                    " ON CONFLICT (" + keys + ") " +
                    (b.Upsert && !updates.empty() ? "DO UPDATE SET " + updates : "DO NOTHING"),
                {}, PGRES_COMMAND_OK, nullptr, failure, error);
}

void TPgSink::Copy(const TDbBatch& b) {
    if (!mConn || PQstatus(mConn) != CONNECTION_OK) {
        Fail(TDbFailure::Network, "not connected");
        return;
    }
    TDbFailure failure = TDbFailure::Network;
    std::string error;
    bool ok = Exec("BEGIN", {}, PGRES_COMMAND_OK, nullptr, failure, error) && CopyPart(b, failure, error);
    for (const TDbBatch& part : b.With)
        ok = ok && CopyPart(part, failure, error);
    ok = ok && Exec("COMMIT", {}, PGRES_COMMAND_OK, nullptr, failure, error);
    if (!ok) {
        // The transaction is lost either way; the connection goes with it, and the
        // owner starts again from what the server holds.
        Fail(failure, error);
        return;
    }
    TDbEvent e;
    e.Kind = TDbEventKind::Copied;
    e.Through = b.Through;
    e.RowCount = b.RowCount;
    Post(std::move(e));
}
