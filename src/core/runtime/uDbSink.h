// The database seam: a copy of the station's records on a shared database server
// (PostgreSQL), written without ever holding the main thread. The sink works on a
// thread of its own and takes one batch at a time; what became of each request is
// picked up with Poll on the main thread. The platform provides the real one
// (libpq); tests provide fakes through the same factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TDbOptions {
    // A PostgreSQL connection string ("postgresql://user@host:5432/db?sslmode=..." or
    // "host=... dbname=..."), without the password, which comes apart.
    std::string Url;
    std::string Password; // empty: libpq's own ways (~/.pgpass, PGPASSWORD)
    std::string TlsMode;  // libpq's sslmode; empty: what the URL says, else libpq's default
    std::string Station;  // the station's name in the shared tables
    // The tables: made when missing (their statements come from the owner, who knows
    // the columns); the archive table has the columns Columns names, keyed by
    // station and time.
    std::vector<std::string> Schema;
    // The newest record time (Unix seconds) the server holds for the station ($1): one
    // bigint, or NULL when it has none.
    std::string NewestSql;
    // The longest a connection attempt or one statement may take before the
    // connection is given up (a server that accepts and never answers).
    uint32_t TimeoutMs = 20000;
};

// One batch of rows for one table, in PostgreSQL's COPY text form (tab between
// columns, \N for no value, one row a line): values of the station's own records,
// never SQL. It goes in as one transaction; rows already there are left alone
// (Upsert false) or replaced (Upsert true, for daily summaries that change).
struct TDbBatch {
    std::string Table;
    std::vector<std::string> Columns;
    std::vector<std::string> Key; // the columns of the table's primary key
    std::string Rows;
    size_t RowCount = 0;
    bool Upsert = false;
    int64_t Through = 0; // the newest record time in the batch (the owner's cursor)
    // Run first in the transaction: a query whose one value, when not NULL, says why the
    // table cannot take the rows as they are meant (a column changed by hand), and the
    // batch is refused with it instead of being cast into something else.
    std::string CheckSql;
    // Rows of other tables that go in the same transaction (the daily summaries of the
    // days an archive batch touches): all of it, or none.
    std::vector<TDbBatch> With;
};

enum class TDbEventKind : uint8_t {
    Connected, // the tables are there; Newest is what the server holds for the station
    Copied,    // a batch is in: Through, RowCount
    Failed,    // Text says why; the connection is closed
};

enum class TDbFailure : uint8_t {
    Network,  // unreachable, refused, timed out, lost: try again later
    Refused,  // the server refused the login (password, user, database)
    Rejected, // the server refused the statement or the rows (a table changed by hand)
    Setup,    // the connection string cannot be used (a password in it, a bad option)
};

struct TDbEvent {
    TDbEventKind Kind = TDbEventKind::Failed;
    TDbFailure Failure = TDbFailure::Network;
    std::string Text;
    std::optional<int64_t> Newest; // Connected: the newest record time the server has
    int64_t Through = 0;           // Copied
    size_t RowCount = 0;           // Copied
};

class IDbSink {
public:
    virtual ~IDbSink() = default;
    // Starts connecting with these options (after Close, or at first); the outcome
    // comes as a Connected or Failed event.
    virtual void Open(const TDbOptions& options) = 0;
    // Closes the connection; what is under way is abandoned (it was one transaction).
    virtual void Close() = 0;
    // Hands over one batch; false while the previous one (or the connect) is under way.
    virtual bool Submit(TDbBatch batch) = 0;
    // True while a connect or a batch is under way.
    virtual bool Busy() const = 0;
    // What happened since the last call, oldest first.
    virtual std::vector<TDbEvent> Poll() = 0;
    // Called on the owner's thread (the event loop's) when events wait for Poll, so the
    // owner needs no timer to look. Set before Open.
    std::function<void()> OnEvents;

    using TFactory = std::function<std::unique_ptr<IDbSink>()>;
    // A new sink from the installed factory; null without one (a build without libpq).
    static std::unique_ptr<IDbSink> Create();
    static void SetFactory(TFactory factory);
};

// A connection string with its password, if one is written in it, taken out: what may
// be logged or shown. Empty when the text is not a connection string at all.
std::string DbUrlForDisplay(const std::string& url);
// Whether a connection string carries a password of its own (it belongs in the sealed
// setting instead).
bool DbUrlHasPassword(const std::string& url);
// The COPY text form of one value: digits as they are, text escaped; none is \N.
void DbAppendCopyText(std::string& out, const std::string& text);
