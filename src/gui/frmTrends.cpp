#include "frmTrends.h"

#include "uConvert.h"
#include "uHistoryKeeper.h"
#include "uHistoryStore.h"
#include "uSettings.h"
#include "uShell.h"
#include "uWxUtilsUS.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kMsPerDay = 86400000.0;

qint64 MsOf(TDateTime utc) {
    return static_cast<qint64>(std::llround((utc - kUnixEpochDay) * kMsPerDay));
}

QString Unit(const std::string& text) {
    return text.empty() ? QString() : " (" + QString::fromStdString(text) + ")";
}

} // namespace

TFormTrends::TFormTrends(TShell* shell, QWidget* parent)
    : TFormTrends(shell->Trends(), parent, shell->History() ? shell->History()->Store() : nullptr) {}

TFormTrends::TFormTrends(TTrendHistory& history, QWidget* parent, THistoryStore* store)
    : QWidget(parent), mHistory(history), mStore(store) {
    setWindowTitle("Trends");
    // A window of its own beside the main window, gone when closed.
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose, parent != nullptr);
    BuildCharts();
    mHistory.OnReset = Bind<&TFormTrends::HistoryReset>(this);
    mHistory.OnAppend = Bind<&TFormTrends::HistoryAppended>(this);
    Rebuild();
    resize(960, 860);
}

TFormTrends::~TFormTrends() {
    mHistory.OnReset = TTrendEvent();
    mHistory.OnAppend = TTrendSampleEvent();
}

void TFormTrends::BuildCharts() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(2);
    auto* spanRow = new QHBoxLayout();
    spanRow->addWidget(new QLabel("Span:", this));
    mSpanBox = new QComboBox(this);
    mSpanBox->addItems({"24 hours", "7 days", "30 days", "1 year", "Everything"});
    // Without a history store only the trend history's day is there to show.
    mSpanBox->setEnabled(mStore != nullptr);
    connect(mSpanBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { SetSpan(static_cast<TSpan>(index)); });
    spanRow->addWidget(mSpanBox);
    spanRow->addStretch(1);
    grid->addLayout(spanRow, 0, 0, 1, 2);
    // Series names per panel; a name after "|" goes on the right-hand axis.
    const std::array<std::vector<const char*>, 5> names = {{{"Outside temperature", "Dew point"},
                                                            {"Barometer"},
                                                            {"Wind speed", "Gust"},
                                                            {"Rain rate", "|Rain total (24 h)"},
                                                            {"Solar radiation", "|UV index"}}};
    const std::array<std::vector<QColor>, 5> colours = {{{QColor(200, 40, 30), QColor(30, 110, 190)},
                                                         {QColor(90, 60, 150)},
                                                         {QColor(20, 130, 80), QColor(150, 190, 60)},
                                                         {QColor(30, 90, 200), QColor(0, 160, 200)},
                                                         {QColor(230, 150, 0), QColor(170, 60, 170)}}};
    for (size_t p = 0; p < mPanels.size(); ++p) {
        TPanel& panel = mPanels[p];
        panel.Chart = new QChart();
        panel.Chart->setAnimationOptions(QChart::NoAnimation);
        panel.Chart->legend()->setAlignment(Qt::AlignTop);
        panel.Chart->setMargins(QMargins(2, 2, 2, 2));
        panel.Time = new QDateTimeAxis();
        panel.Time->setFormat("HH:mm");
        panel.Time->setTickCount(7);
        panel.Chart->addAxis(panel.Time, Qt::AlignBottom);
        panel.Left = new QValueAxis();
        panel.Chart->addAxis(panel.Left, Qt::AlignLeft);
        for (size_t s = 0; s < names[p].size(); ++s) {
            std::string name = names[p][s];
            const bool right = name[0] == '|';
            if (right) {
                name = name.substr(1);
                if (!panel.Right) {
                    panel.Right = new QValueAxis();
                    panel.Chart->addAxis(panel.Right, Qt::AlignRight);
                }
            }
            auto* series = new QLineSeries();
            series->setName(QString::fromStdString(name));
            QPen pen(colours[p][s]);
            pen.setWidthF(1.6);
            series->setPen(pen);
            panel.Chart->addSeries(series);
            series->attachAxis(panel.Time);
            series->attachAxis(right ? panel.Right : panel.Left);
            panel.Series.push_back(series);
            panel.OnRight.push_back(right);
        }
        panel.View = new QChartView(panel.Chart, this);
        panel.View->setRenderHint(QPainter::Antialiasing);
        const int row = static_cast<int>(p < 4 ? p / 2 : 2) + 1;
        const int column = static_cast<int>(p < 4 ? p % 2 : 0);
        grid->addWidget(panel.View, row, column, 1, p == 4 ? 2 : 1);
    }
}

void TFormTrends::SetTitles() {
    const TSettings& s = TSettings::Instance();
    // The axes say their unit in full ("inHg" where a value row says "in"), and
    // need no label file to say it.
    static const std::vector<const char*> kTemp{"°F", "°C"};
    static const std::vector<const char*> kBarometer{"inHg", "mb", "hPa", "mmHg"};
    static const std::vector<const char*> kWind{"mph", "ft/s", "km/h", "m/s", "knots"};
    static const std::vector<const char*> kRain{"in", "mm"};
    static const std::vector<const char*> kRainRate{"in/h", "in/min", "mm/h", "mm/min"};
    const auto unit = [](const std::vector<const char*>& names, uint8_t units) {
        return units < names.size() ? Unit(names[units]) : QString();
    };
    mPanels[0].Left->setTitleText("Temperature" + unit(kTemp, s.UnitsTemp));
    mPanels[1].Left->setTitleText("Barometer" + unit(kBarometer, s.UnitsBarometer));
    mPanels[2].Left->setTitleText("Wind" + unit(kWind, s.UnitsWind));
    mPanels[3].Left->setTitleText("Rain rate" + unit(kRainRate, s.UnitsRainRate));
    mPanels[3].Right->setTitleText("Rain" + unit(kRain, s.UnitsRain));
    mPanels[4].Left->setTitleText("Solar radiation (W/m²)");
    mPanels[4].Right->setTitleText("UV index");
}

std::array<std::vector<double>, 5> TFormTrends::Values(const TTrendSample& t) const {
    const TSettings& s = TSettings::Instance();
    // NaN (absent) stays NaN through every conversion.
    const auto temp = [&](float f) {
        return static_cast<double>(TConvertUtils::Temp(f, utFahrenheit, s.UnitsTemp));
    };
    const auto wind = [&](float f) {
        return static_cast<double>(TConvertUtils::Wind(f, uwMph, s.UnitsWind));
    };
    return {{{temp(t.TempOut), temp(t.DewPoint)},
             {static_cast<double>(TConvertUtils::Barometer(t.Barometer, ubInHg, s.UnitsBarometer))},
             {wind(t.WindSpeed), wind(t.WindGust)},
             {static_cast<double>(TConvertUtils::RainRate(t.RainRate, urrInchPerHour, s.UnitsRainRate)),
              static_cast<double>(TConvertUtils::Rain(t.RainTotal, urInches, s.UnitsRain))},
             {static_cast<double>(t.Solar), static_cast<double>(t.Uv)}}};
}

std::array<uint8_t, 5> TFormTrends::Units() {
    const TSettings& s = TSettings::Instance();
    return {s.UnitsTemp, s.UnitsBarometer, s.UnitsWind, s.UnitsRainRate, s.UnitsRain};
}

void TFormTrends::showEvent(QShowEvent* event) {
    // The units may have changed while the window was hidden.
    if (Units() != mUnits)
        Rebuild();
    QWidget::showEvent(event);
}

void TFormTrends::SetSpan(TSpan span) {
    if (!mStore)
        span = TSpan::Day;
    mSpan = span;
    if (mSpanBox->currentIndex() != static_cast<int>(span)) {
        const QSignalBlocker block(mSpanBox);
        mSpanBox->setCurrentIndex(static_cast<int>(span));
    }
    static const char* const kFormats[] = {"HH:mm", "ddd dd", "dd MMM", "MMM yyyy", "MMM yyyy"};
    // With the ranges of RebuildFromStore: a tick each midnight of a week, every
    // fifth of a month's.
    static const int kTicks[] = {7, 8, 7, 7, 7};
    for (TPanel& panel : mPanels) {
        panel.Time->setFormat(kFormats[static_cast<int>(span)]);
        panel.Time->setTickCount(kTicks[static_cast<int>(span)]);
    }
    mPanels[3].Series[1]->setName(span == TSpan::Day ? "Rain total (24 h)" : "Rain total");
    Rebuild();
}

void TFormTrends::Rebuild() {
    mUnits = Units();
    SetTitles();
    if (mSpan != TSpan::Day) {
        RebuildFromStore();
        return;
    }
    ShowSamples(mHistory.Samples());
    FitAxes();
}

template <class TSamples> void TFormTrends::ShowSamples(const TSamples& samples) {
    std::array<std::vector<QList<QPointF>>, 5> points;
    for (size_t p = 0; p < mPanels.size(); ++p)
        points[p].resize(mPanels[p].Series.size());
    for (const TTrendSample& t : samples) {
        const qreal x = static_cast<qreal>(MsOf(t.Utc));
        const auto values = Values(t);
        for (size_t p = 0; p < mPanels.size(); ++p)
            for (size_t s = 0; s < values[p].size(); ++s)
                if (std::isfinite(values[p][s]))
                    points[p][s].append(QPointF(x, values[p][s]));
    }
    for (size_t p = 0; p < mPanels.size(); ++p)
        for (size_t s = 0; s < mPanels[p].Series.size(); ++s)
            mPanels[p].Series[s]->replace(points[p][s]);
}

void TFormTrends::HistoryReset(TTrendHistory*) {
    Rebuild();
}

void TFormTrends::HistoryAppended(TTrendHistory*, const TTrendSample& sample) {
    AddSample(sample);
}

void TFormTrends::AddSample(const TTrendSample& sample) {
    // A long span shows the store as it was read; a minute changes nothing there.
    if (mSpan != TSpan::Day)
        return;
    if (Units() != mUnits) {
        // The user changed units since the last minute: every point again, in the new ones.
        Rebuild();
        return;
    }
    // The newest point goes on the end; points that left the day come off the front.
    const qreal x = static_cast<qreal>(MsOf(sample.Utc));
    const qreal oldest = x - TTrendHistory::kWindowDays * kMsPerDay;
    const auto values = Values(sample);
    for (size_t p = 0; p < mPanels.size(); ++p) {
        for (size_t s = 0; s < mPanels[p].Series.size(); ++s) {
            QLineSeries* series = mPanels[p].Series[s];
            int stale = 0;
            while (stale < series->count() && series->at(stale).x() <= oldest)
                ++stale;
            if (stale > 0)
                series->removePoints(0, stale);
            if (std::isfinite(values[p][s]))
                series->append(x, values[p][s]);
        }
    }
    FitAxes();
}

void TFormTrends::RebuildFromStore() {
    using F = THistoryField;
    IClock& clock = TRuntime::Clock();
    const TDateTime now = clock.NowUtc();
    const int64_t end = UnixSecondsOf(now);
    // A week or a month runs from a local midnight to the coming one, so that the
    // axis' evenly spaced ticks fall on midnights: a tick a day for a week, every fifth
    // day for a month. From the last moment back, they would fall at odd hours and the
    // day labels would skip a day now and then.
    const auto midnight = [&](int daysBack) {
        return UnixSecondsOf(clock.LocalToUtc(std::floor(clock.UtcToLocal(now)) - daysBack));
    };
    int64_t from = end;
    int64_t axisEnd = end;
    int64_t step = 3600;
    switch (mSpan) {
    case TSpan::Week:
        from = midnight(6), axisEnd = midnight(-1), step = 1800; // up to 336 points
        break;
    case TSpan::Month:
        from = midnight(29), axisEnd = midnight(-1), step = 3600; // up to 720 points
        break;
    case TSpan::Year:
        from = end - 365 * 86400, step = 86400; // 365 points
        break;
    default: {
        // Everything: a point a day, or a week for a store older than ten years.
        from = mStore->OldestTime().value_or(end - 86400);
        step = end - from > 3650LL * 86400 ? 7 * 86400 : 86400;
        break;
    }
    }
    const std::vector<F> fields{F::TempOut,      F::HumOut, F::Barometer, F::WindSpeed, F::WindSpeedHigh,
                                F::RainRateHigh, F::Rain,   F::Solar,     F::UvIndex};
    const auto aggregates = mStore->Aggregate(from, end + 1, step, fields);
    std::vector<TTrendSample> samples;
    samples.reserve(aggregates.size());
    double rainTotal = 0;
    for (const THistoryPoint& a : aggregates) {
        const auto mean = [&](size_t i) { return static_cast<float>(a.Stats[i].Mean); };
        TTrendSample t;
        // A point stands at the middle of its step.
        t.Utc = DateTimeOfUnix(a.Start + step / 2);
        t.TempOut = mean(0);
        t.DewPoint = NAN;
        if (a.Stats[0].Count > 0 && a.Stats[1].Count > 0 && a.Stats[1].Mean >= 1) {
            const auto rh = static_cast<uint8_t>(std::lround(a.Stats[1].Mean));
            t.DewPoint = static_cast<float>(TWxUtilsUS::DewPoint(rh, vfSonntag, a.Stats[0].Mean));
        }
        t.Barometer = mean(2);
        t.WindSpeed = mean(3);
        t.WindGust = static_cast<float>(a.Stats[4].Max);
        t.RainRate = static_cast<float>(a.Stats[5].Max);
        if (a.Stats[6].Count > 0)
            rainTotal += a.Stats[6].Mean * static_cast<double>(a.Stats[6].Count);
        t.RainTotal = static_cast<float>(rainTotal);
        t.Solar = mean(7);
        t.Uv = mean(8);
        samples.push_back(t);
    }
    ShowSamples(samples);
    mRangeStart = from * 1000;
    mRangeEnd = axisEnd * 1000;
    FitAxes();
}

void TFormTrends::FitAxes() {
    const auto& samples = mHistory.Samples();
    QDateTime start, end;
    if (mSpan == TSpan::Day) {
        end = samples.empty() ? QDateTime::currentDateTime()
                              : QDateTime::fromMSecsSinceEpoch(MsOf(samples.back().Utc));
        start = end.addSecs(-24 * 3600);
    } else {
        start = QDateTime::fromMSecsSinceEpoch(mRangeStart);
        end = QDateTime::fromMSecsSinceEpoch(mRangeEnd);
    }
    for (TPanel& panel : mPanels) {
        panel.Time->setRange(start, end);
        for (QValueAxis* axis : {panel.Left, panel.Right}) {
            if (!axis)
                continue;
            double low = std::numeric_limits<double>::infinity();
            double high = -low;
            for (size_t s = 0; s < panel.Series.size(); ++s) {
                if ((axis == panel.Right) != panel.OnRight[s])
                    continue;
                for (const QPointF& point : panel.Series[s]->points()) {
                    low = std::min(low, point.y());
                    high = std::max(high, point.y());
                }
            }
            if (!std::isfinite(low)) {
                axis->setRange(0, 1);
                continue;
            }
            // Rain, wind, sun and UV start at zero; the others get a little room.
            const bool fromZero = &panel != &mPanels[0] && &panel != &mPanels[1];
            const double span = std::max(high - low, fromZero ? 0.1 : 0.5);
            axis->setRange(fromZero ? std::min(0.0, low) : low - span * 0.05, high + span * 0.05);
            axis->applyNiceNumbers();
        }
    }
}

QLineSeries* TFormTrends::Series(int chart, int index) const {
    return mPanels[static_cast<size_t>(chart)].Series[static_cast<size_t>(index)];
}

QChart* TFormTrends::Chart(int chart) const {
    return mPanels[static_cast<size_t>(chart)].Chart;
}
