// The station's records as rows of the shared database server's tables: the
// statements that make the tables, and the archive and daily-summary rows of the local
// store in batches, in PostgreSQL's COPY text form. Used by brevio's own copy and by
// vpctl's export alike, so both write the same rows. The schema works unchanged on
// TimescaleDB (SELECT create_hypertable('brevio_archive', 'time') makes the archive
// a hypertable; its primary key already holds the time column).
#pragma once

#include "uDbSink.h"

#include <cstdint>
#include <string>
#include <vector>

class THistoryStore;

inline constexpr const char* kDbArchiveTable = "brevio_archive";
inline constexpr const char* kDbDailyTable = "brevio_daily";
inline constexpr size_t kDbBatchRecords = 2000;

// The statements that make the tables when they are missing.
std::vector<std::string> DbSchemaSql();
// The archive rows of records with after < time, at most kDbBatchRecords of them, oldest
// first; Through is the newest one's time, RowCount 0 when there is none. firstTime
// gets the oldest one's time.
TDbBatch DbArchiveBatch(THistoryStore& store, const std::string& station, int64_t after,
                        int64_t* firstTime = nullptr);
// The daily summary rows of the local days records fromUtc..toUtc fall in.
TDbBatch DbDailyBatch(THistoryStore& store, const std::string& station, int64_t fromUtc, int64_t toUtc);
