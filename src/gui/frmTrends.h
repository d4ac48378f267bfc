// The "Trends" window: the last 24 hours of the main readings as charts, from
// the shell's trend history, in the user's units. It draws the whole history
// once (when opened, when the history starts again, when units change) and
// afterwards appends one point per series a minute, moving the time axis on,
// so nothing is redrawn from scratch and nothing runs between minutes.
#pragma once

#include "uTrendHistory.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
class TShell;

class TFormTrends : public QWidget {
    Q_OBJECT
public:
    TFormTrends(TShell* shell, QWidget* parent = nullptr);
    explicit TFormTrends(TTrendHistory& history, QWidget* parent = nullptr);
    ~TFormTrends() override;

    // Draws the whole history again (also after the unit settings changed).
    void Rebuild();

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
    // The sample's values in display units, in the order of the panels' series.
    std::array<std::vector<double>, 5> Values(const TTrendSample& sample) const;
    void SetTitles();

    // The unit settings the points are drawn in.
    static std::array<uint8_t, 5> Units();

    TTrendHistory& mHistory;
    std::array<TPanel, 5> mPanels;
    std::array<uint8_t, 5> mUnits{};
};
