// Where /api/history and the page's charts get their records: a small interface the
// web server reads, so the history store, or the shell's last 24 hours when no store
// is there, can stand behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TWebHistoryField {
    std::string Name; // as in /api/current ("temp_out")
    std::string Unit; // the console's unit ("°F")
};

// One column per field; a missing value is NaN.
struct THistoryTable {
    int64_t StepSeconds = 0; // the spacing of the rows returned; 0: the records as kept
    std::vector<int64_t> TimesMs;
    std::vector<TWebHistoryField> Fields;
    std::vector<std::vector<double>> Columns;
    // Records only: more lay in the span than the limit let through; the next
    // one is at NextMs.
    bool More = false;
    int64_t NextMs = 0;
};

class IHistorySource {
public:
    virtual ~IHistorySource() = default;
    // The fields this source can give.
    virtual std::vector<TWebHistoryField> Fields() const = 0;
    // The records from fromMs (inclusive) to toMs (exclusive), Unix milliseconds, at
    // most limit of them (0: no limit); with stepSeconds > 0 one aggregate per step
    // instead (means, the highest gust and rain rate, rain summed), the first step
    // starting at fromMs, never before. Empty fields: all of them. False with a
    // reason for a request it cannot answer (an unknown field).
    virtual bool Read(int64_t fromMs, int64_t toMs, const std::vector<std::string>& fields,
                      int64_t stepSeconds, int64_t limit, THistoryTable& out, std::string& error) = 0;
};

// The history store's archive records (the console's 5-minute records, kept for
// years). The store comes with the first station and may be off, so it is asked for
// at each read; while there is none, the shell's last 24 hours stand in.
class THistoryStore;
class TStoreHistorySource : public IHistorySource {
public:
    TStoreHistorySource(std::function<THistoryStore*()> store, IHistorySource& fallback)
        : mStore(std::move(store)), mFallback(fallback) {}
    std::vector<TWebHistoryField> Fields() const override;
    bool Read(int64_t fromMs, int64_t toMs, const std::vector<std::string>& fields, int64_t stepSeconds,
              int64_t limit, THistoryTable& out, std::string& error) override;

private:
    std::function<THistoryStore*()> mStore;
    IHistorySource& mFallback;
};

// The shell's last 24 hours of the main readings, one sample a minute. It answers
// for the same fields as the store, so a client need not know whether the store is
// on.
class TTrendHistory;
class TTrendHistorySource : public IHistorySource {
public:
    explicit TTrendHistorySource(const TTrendHistory& trends) : mTrends(trends) {}
    std::vector<TWebHistoryField> Fields() const override;
    bool Read(int64_t fromMs, int64_t toMs, const std::vector<std::string>& fields, int64_t stepSeconds,
              int64_t limit, THistoryTable& out, std::string& error) override;

private:
    const TTrendHistory& mTrends;
};
