// The content of the main window's "Today" panel (pnlToday.h): today's highs and
// lows with their times, in the user's units, the figures of the web page's Today
// card (the shell's TodayLines). Read again every ten seconds while it is shown,
// and when it is shown.
#pragma once

#include <QWidget>

#include <functional>

class QTableWidget;
class QTimer;
class THistoryKeeper;

class TFormToday : public QWidget {
    Q_OBJECT
public:
    // history: the shell's keeper, asked at every refresh (it may come and go).
    explicit TFormToday(std::function<THistoryKeeper*()> history, QWidget* parent = nullptr);
    void Refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<THistoryKeeper*()> mHistory;
    QTableWidget* mTable;
    QTimer* mTimer;
};
