// What each outside receiver (a weather network, later a broker or a database)
// has taken from the history store: the time of the newest record it accepted,
// one row per receiver name in the table delivery_cursor of the store's file.
// A receiver that resumes after an outage or a restart sends only what lies
// after its cursor, so nothing goes twice.
//
// The table lives beside the archive without being part of its schema version:
// it is created when first needed and read by nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class THistoryStore;
struct sqlite3;
struct sqlite3_stmt;

class TDeliveryCursor {
public:
    explicit TDeliveryCursor(THistoryStore& store);
    ~TDeliveryCursor();
    TDeliveryCursor(const TDeliveryCursor&) = delete;
    TDeliveryCursor& operator=(const TDeliveryCursor&) = delete;

    // False when the table could not be made (a read-only or broken store); Get
    // then has nothing and Set fails.
    bool Ready() const { return mReady; }
    // The newest time (Unix seconds, UTC) the receiver accepted; none before its first.
    std::optional<int64_t> Get(const std::string& name);
    // Remembers utcSeconds for name (replacing what was there); false when it could
    // not be written (the message is in the store's LastError()).
    bool Set(const std::string& name, int64_t utcSeconds);

private:
    // The statements made on the store's connection of now.
    void PrepareOn();
    // Made again when the store's connection changed; whether they are ready.
    bool Current();

    THistoryStore& mStore;
    sqlite3* mDb = nullptr; // the connection the statements belong to
    bool mReady = false;
    sqlite3_stmt* mGet = nullptr;
    sqlite3_stmt* mSet = nullptr;
};
