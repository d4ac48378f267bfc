#include "frmTrends.h"

#include "uConvert.h"
#include "uSettings.h"
#include "uShell.h"
#include "uWDisplayUtils.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGridLayout>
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

TFormTrends::TFormTrends(TShell* shell, QWidget* parent) : TFormTrends(shell->Trends(), parent) {}

TFormTrends::TFormTrends(TTrendHistory& history, QWidget* parent) : QWidget(parent), mHistory(history) {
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
        const int row = static_cast<int>(p < 4 ? p / 2 : 2);
        const int column = static_cast<int>(p < 4 ? p % 2 : 0);
        grid->addWidget(panel.View, row, column, 1, p == 4 ? 2 : 1);
    }
}

void TFormTrends::SetTitles() {
    const TSettings& s = TSettings::Instance();
    mPanels[0].Left->setTitleText("Temperature" + Unit(TWDisplayUtils::UnitsText(s.UnitsTemp)));
    mPanels[1].Left->setTitleText("Barometer" + Unit(TWDisplayUtils::UnitsText(s.UnitsBarometer)));
    mPanels[2].Left->setTitleText("Wind" + Unit(TWDisplayUtils::UnitsText(s.UnitsWind)));
    mPanels[3].Left->setTitleText("Rain rate" + Unit(TWDisplayUtils::UnitsText(s.UnitsRainRate)));
    mPanels[3].Right->setTitleText("Rain" + Unit(TWDisplayUtils::UnitsText(s.UnitsRain)));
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

void TFormTrends::Rebuild() {
    mUnits = Units();
    SetTitles();
    std::array<std::vector<QList<QPointF>>, 5> points;
    for (size_t p = 0; p < mPanels.size(); ++p)
        points[p].resize(mPanels[p].Series.size());
    for (const TTrendSample& t : mHistory.Samples()) {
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
    FitAxes();
}

void TFormTrends::HistoryReset(TTrendHistory*) {
    Rebuild();
}

void TFormTrends::HistoryAppended(TTrendHistory*, const TTrendSample& sample) {
    AddSample(sample);
}

void TFormTrends::AddSample(const TTrendSample& sample) {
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

void TFormTrends::FitAxes() {
    const auto& samples = mHistory.Samples();
    const QDateTime end = samples.empty() ? QDateTime::currentDateTime()
                                          : QDateTime::fromMSecsSinceEpoch(MsOf(samples.back().Utc));
    for (TPanel& panel : mPanels) {
        panel.Time->setRange(end.addSecs(-24 * 3600), end);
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
