#include "uWebHistory.h"

#include "uHistoryStore.h"
#include "uTrendHistory.h"
#include "uWebJson.h"
#include "uWxUtilsUS.h"

#include <cmath>
#include <limits>

namespace {

// The fields named in a request, from a table of fields with a Name; every field
// of the table when none is named. False, with error set, for a name not in it.
template <class TField, size_t N>
bool ChooseFields(const TField (&table)[N], const std::vector<std::string>& names,
                  std::vector<const TField*>& chosen, std::string& error) {
    if (names.empty())
        for (const TField& f : table)
            chosen.push_back(&f);
    for (const std::string& name : names) {
        const TField* found = nullptr;
        for (const TField& f : table)
            if (name == f.Name)
                found = &f;
        if (!found) {
            error = "unknown field \"" + name + "\"";
            return false;
        }
        chosen.push_back(found);
    }
    return true;
}

enum class TAggregate { Mean, Max, Sum };

struct TTrendField {
    const char* Name;
    const char* Unit;
    float TTrendSample::*Member;
    TAggregate Aggregate;
};

const TTrendField kTrendFields[] = {
    {"temp_out", "°F", &TTrendSample::TempOut, TAggregate::Mean},
    {"dew_point", "°F", &TTrendSample::DewPoint, TAggregate::Mean},
    {"barometer", "inHg", &TTrendSample::Barometer, TAggregate::Mean},
    {"wind_speed", "mph", &TTrendSample::WindSpeed, TAggregate::Mean},
    {"wind_gust", "mph", &TTrendSample::WindGust, TAggregate::Max},
    {"rain_rate", "in/h", &TTrendSample::RainRate, TAggregate::Max},
    {"rain", "in", &TTrendSample::Rain, TAggregate::Sum},
    {"solar", "W/m²", &TTrendSample::Solar, TAggregate::Mean},
    {"uv_index", "index", &TTrendSample::Uv, TAggregate::Mean},
    {"hum_out", "%", &TTrendSample::HumOut, TAggregate::Mean},
    {"temp_in", "°F", &TTrendSample::TempIn, TAggregate::Mean},
};

// One bucket of one field while a step is collected.
struct TBucket {
    double Sum = 0;
    double Max = -std::numeric_limits<double>::infinity();
    int Count = 0;
    void Add(double v) {
        if (std::isnan(v))
            return;
        Sum += v;
        Max = std::max(Max, v);
        ++Count;
    }
    double Value(TAggregate a) const {
        if (Count == 0)
            return std::numeric_limits<double>::quiet_NaN();
        switch (a) {
        case TAggregate::Max:
            return Max;
        case TAggregate::Sum:
            return Sum;
        case TAggregate::Mean:
            break;
        }
        return Sum / Count;
    }
};
} // namespace

std::vector<TWebHistoryField> TTrendHistorySource::Fields() const {
    std::vector<TWebHistoryField> fields;
    for (const TTrendField& f : kTrendFields)
        fields.push_back({f.Name, f.Unit});
    return fields;
}

bool TTrendHistorySource::Read(int64_t fromMs, int64_t toMs, const std::vector<std::string>& names,
                               int64_t stepSeconds, int64_t limit, THistoryTable& out, std::string& error) {
    std::vector<const TTrendField*> chosen;
    if (!ChooseFields(kTrendFields, names, chosen, error))
        return false;
    out = THistoryTable{};
    out.StepSeconds = stepSeconds;
    for (const TTrendField* f : chosen)
        out.Fields.push_back({f->Name, f->Unit});
    out.Columns.resize(chosen.size());

    const int64_t stepMs = stepSeconds * 1000;
    int64_t bucketStart = 0;
    std::vector<TBucket> buckets(chosen.size());
    bool open = false;
    auto flush = [&]() {
        if (!open)
            return;
        out.TimesMs.push_back(bucketStart);
        for (size_t i = 0; i < chosen.size(); ++i)
            out.Columns[i].push_back(buckets[i].Value(chosen[i]->Aggregate));
        buckets.assign(chosen.size(), TBucket{});
        open = false;
    };
    for (const TTrendSample& s : mTrends.Samples()) {
        const int64_t t = WebJson::UnixMs(s.Utc);
        if (t < fromMs || t >= toMs)
            continue;
        if (stepMs <= 0) {
            if (limit > 0 && static_cast<int64_t>(out.TimesMs.size()) >= limit) {
                out.More = true;
                out.NextMs = t;
                break;
            }
            out.TimesMs.push_back(t);
            for (size_t i = 0; i < chosen.size(); ++i)
                out.Columns[i].push_back(static_cast<double>(s.*(chosen[i]->Member)));
            continue;
        }
        const int64_t start = fromMs + (t - fromMs) / stepMs * stepMs;
        if (!open || start != bucketStart) {
            flush();
            bucketStart = start;
            open = true;
        }
        for (size_t i = 0; i < chosen.size(); ++i)
            buckets[i].Add(static_cast<double>(s.*(chosen[i]->Member)));
    }
    flush();
    return true;
}

// ---- the history store ----

namespace {
// The page's names for the store's columns; dew point is worked out from the
// temperature and humidity of each record or step, as for a packet.
enum class TStoreAggregate { Mean, Max, Sum, DewPoint };

struct TStoreField {
    const char* Name;
    const char* Unit;
    THistoryField Field;
    TStoreAggregate Aggregate;
};

const TStoreField kStoreFields[] = {
    {"temp_out", "°F", THistoryField::TempOut, TStoreAggregate::Mean},
    {"dew_point", "°F", THistoryField::TempOut, TStoreAggregate::DewPoint},
    {"hum_out", "%", THistoryField::HumOut, TStoreAggregate::Mean},
    {"temp_in", "°F", THistoryField::TempIn, TStoreAggregate::Mean},
    {"barometer", "inHg", THistoryField::Barometer, TStoreAggregate::Mean},
    {"wind_speed", "mph", THistoryField::WindSpeed, TStoreAggregate::Mean},
    {"wind_gust", "mph", THistoryField::WindSpeedHigh, TStoreAggregate::Max},
    {"rain_rate", "in/h", THistoryField::RainRateHigh, TStoreAggregate::Max},
    {"rain", "in", THistoryField::Rain, TStoreAggregate::Sum},
    {"solar", "W/m²", THistoryField::Solar, TStoreAggregate::Mean},
    {"uv_index", "index", THistoryField::UvIndex, TStoreAggregate::Mean},
};

double DewPointOf(double tempF, double humidity) {
    if (std::isnan(tempF) || std::isnan(humidity) || humidity < 1 || humidity > 100)
        return std::numeric_limits<double>::quiet_NaN();
    return std::round(TWxUtilsUS::DewPoint(static_cast<uint8_t>(std::lround(humidity)), vfSonntag, tempF) *
                      10) /
           10;
}
} // namespace

std::vector<TWebHistoryField> TStoreHistorySource::Fields() const {
    std::vector<TWebHistoryField> fields;
    for (const TStoreField& f : kStoreFields)
        fields.push_back({f.Name, f.Unit});
    return fields;
}

bool TStoreHistorySource::Read(int64_t fromMs, int64_t toMs, const std::vector<std::string>& names,
                               int64_t stepSeconds, int64_t limit, THistoryTable& out, std::string& error) {
    THistoryStore* store = mStore ? mStore() : nullptr;
    if (!store)
        return mFallback.Read(fromMs, toMs, names, stepSeconds, limit, out, error);
    std::vector<const TStoreField*> chosen;
    if (!ChooseFields(kStoreFields, names, chosen, error))
        return false;
    // The store's fields to read: each chosen one, and humidity for a dew point.
    std::vector<THistoryField> read;
    auto indexOf = [&read](THistoryField f) {
        for (size_t i = 0; i < read.size(); ++i)
            if (read[i] == f)
                return i;
        read.push_back(f);
        return read.size() - 1;
    };
    std::vector<size_t> at(chosen.size());
    size_t humidity = 0;
    for (size_t i = 0; i < chosen.size(); ++i) {
        at[i] = indexOf(chosen[i]->Field);
        if (chosen[i]->Aggregate == TStoreAggregate::DewPoint)
            humidity = indexOf(THistoryField::HumOut);
    }
    out = THistoryTable{};
    out.StepSeconds = stepSeconds;
    for (const TStoreField* f : chosen)
        out.Fields.push_back({f->Name, f->Unit});
    out.Columns.resize(chosen.size());
    // Whole seconds inside [fromMs, toMs): a record at second t is in when
    // t * 1000 >= fromMs and t * 1000 < toMs.
    auto ceilSeconds = [](int64_t ms) { return ms / 1000 + (ms % 1000 > 0 ? 1 : 0); };
    const int64_t from = ceilSeconds(fromMs);
    const int64_t to = ceilSeconds(toMs);
    if (stepSeconds <= 0) {
        // One record at a time into the columns: a long span never sits in memory
        // twice, and one more than the limit says whether more are there.
        const THistoryField humOut = THistoryField::HumOut;
        store->VisitRecords(from, to, read, limit > 0 ? limit + 1 : 0, [&](const THistoryRecord& r) {
            if (limit > 0 && static_cast<int64_t>(out.TimesMs.size()) >= limit) {
                out.More = true;
                out.NextMs = r.Time * 1000;
                return;
            }
            out.TimesMs.push_back(r.Time * 1000);
            for (size_t i = 0; i < chosen.size(); ++i) {
                const double v = r.Values[static_cast<size_t>(chosen[i]->Field)];
                out.Columns[i].push_back(chosen[i]->Aggregate == TStoreAggregate::DewPoint
                                             ? DewPointOf(v, r.Values[static_cast<size_t>(humOut)])
                                             : v);
            }
        });
        return true;
    }
    // Steps of a day or more are whole local days.
    if (stepSeconds >= 86400)
        out.StepSeconds = stepSeconds / 86400 * 86400;
    for (const THistoryPoint& p : store->Aggregate(from, to, out.StepSeconds, read, from)) {
        out.TimesMs.push_back(p.Start * 1000);
        for (size_t i = 0; i < chosen.size(); ++i) {
            const THistoryStat& s = p.Stats[at[i]];
            double v = std::numeric_limits<double>::quiet_NaN();
            if (s.Count > 0) {
                switch (chosen[i]->Aggregate) {
                case TStoreAggregate::Mean:
                    v = s.Mean;
                    break;
                case TStoreAggregate::Max:
                    v = s.Max;
                    break;
                case TStoreAggregate::Sum:
                    v = s.Mean * static_cast<double>(s.Count);
                    break;
                case TStoreAggregate::DewPoint:
                    v = DewPointOf(s.Mean, p.Stats[humidity].Mean);
                    break;
                }
            }
            out.Columns[i].push_back(v);
        }
    }
    return true;
}
