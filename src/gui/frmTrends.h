// The "Trends" window: the main readings as charts, in the user's units, over
// a span the user picks. The last 24 hours come from the shell's trend history:
// drawn whole once (when opened, when the history starts again, when units
// change), then one point per series a minute, moving the time axis on, so
// nothing is redrawn from scratch and nothing runs between minutes. The longer
// spans (7 days, 30 days, a year, everything) read the history store's
// aggregates (half-hourly, hourly or daily min, max and mean), so that a chart
// never holds more than a few thousand points whatever the span.
#pragma once

#include "uTrendHistory.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QChart;
class QComboBox;
class THistoryStore;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
class TShell;

class TFormTrends : public QWidget {
    Q_OBJECT
public:
    enum class TSpan { Day, Week, Month, Year, All };

    TFormTrends(TShell* shell, QWidget* parent = nullptr);
    // store may be null: then only the 24 hours can be shown.
    explicit TFormTrends(TTrendHistory& history, QWidget* parent = nullptr, THistoryStore* store = nullptr);
    ~TFormTrends() override;

    // Draws the whole history again (also after the unit settings changed).
    void Rebuild();

    void SetSpan(TSpan span);
    TSpan Span() const { return mSpan; }

    // For tests: the series of a chart (0 temperature, 1 barometer, 2 wind, 3 rain, 4 solar).
    QLineSeries* Series(int chart, int index) const;
    QChart* Chart(int chart) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct TPanel {
        QChart* Chart = nullptr;
        QChartView* View = nullptr;
        QDateTimeAxis* Time = nullptr;
        QValueAxis* Left = nullptr;
        QValueAxis* Right = nullptr; // for a second quantity; null when none
        std::vector<QLineSeries*> Series;
        std::vector<bool> OnRight;
    };

    void BuildCharts();
    void HistoryReset(TTrendHistory* sender);
    void HistoryAppended(TTrendHistory* sender, const TTrendSample& sample);
    void AddSample(const TTrendSample& sample);
    void FitAxes();
    void RebuildFromStore();
    // Puts the samples (oldest first) into the series, leaving out absent readings.
    template <class TSamples> void ShowSamples(const TSamples& samples);
    // The sample's values in display units, in the order of the panels' series.
    std::array<std::vector<double>, 5> Values(const TTrendSample& sample) const;
    void SetTitles();

    // The unit settings the points are drawn in.
    static std::array<uint8_t, 5> Units();

    TTrendHistory& mHistory;
    std::array<TPanel, 5> mPanels;
    std::array<uint8_t, 5> mUnits{};
    THistoryStore* mStore = nullptr;
    QComboBox* mSpanBox = nullptr;
    TSpan mSpan = TSpan::Day;
    // The time axis of a long span, milliseconds since the epoch.
    qint64 mRangeStart = 0;
    qint64 mRangeEnd = 0;
};
