// Where /api/history and the page's charts get their records: a small interface the
// web server reads, so the history store, or the shell's last 24 hours when no store
// is there, can stand behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct THistoryField {
    std::string Name; // as in /api/current ("temp_out")
    std::string Unit; // the console's unit ("°F")
};

// One column per field; a missing value is NaN.
struct THistoryTable {
    int64_t StepSeconds = 0; // 0: the records as kept
    std::vector<int64_t> TimesMs;
    std::vector<THistoryField> Fields;
    std::vector<std::vector<double>> Columns;
};

class IHistorySource {
public:
    virtual ~IHistorySource() = default;
    // The fields this source can give.
    virtual std::vector<THistoryField> Fields() const = 0;
    // The records from fromMs (inclusive) to toMs (exclusive), Unix milliseconds; with
    // stepSeconds > 0 one aggregate per step instead (means, the highest gust and rain
    // rate, rain summed). Empty fields: all of them. False with a reason for a request
    // it cannot answer (an unknown field).
    virtual bool Read(int64_t fromMs, int64_t toMs, const std::vector<std::string>& fields,
                      int64_t stepSeconds, THistoryTable& out, std::string& error) = 0;
};

// The shell's last 24 hours of the main readings, one sample a minute.
class TTrendHistory;
class TTrendHistorySource : public IHistorySource {
public:
    explicit TTrendHistorySource(const TTrendHistory& trends) : mTrends(trends) {}
    std::vector<THistoryField> Fields() const override;
    bool Read(int64_t fromMs, int64_t toMs, const std::vector<std::string>& fields, int64_t stepSeconds,
              THistoryTable& out, std::string& error) override;

private:
    const TTrendHistory& mTrends;
};
