// The highs and lows of a period and the records as plain text, in console
// units with station-local times: what vpctl prints and the page offers.
#pragma once

#include "uHistoryHighLow.h"
#include "uHistoryRecords.h"

#include <string>

// "2026-03-12 14:35", station-local.
std::string HistoryLocalText(int64_t utc);
// "2026-03-12" of a local day number.
std::string HistoryDayText(int64_t day);

// title: what the period is ("today", "2026-03-01 to 2026-03-12").
std::string HighLowSummaryText(const THighLowSummary& summary, const std::string& title);
std::string HistoryRecordsText(const THistoryRecordTable& records);
