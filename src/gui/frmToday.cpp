#include "frmToday.h"

#include "uClock.h"
#include "uHistoryKeeper.h"
#include "uSettings.h"
#include "uTodayHighLows.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

TFormToday::TFormToday(std::function<THistoryKeeper*()> history, QWidget* parent)
    : QWidget(parent), mHistory(std::move(history)), mTable(new QTableWidget(this)),
      mTimer(new QTimer(this)) {
    setObjectName("frmToday");
    setWindowTitle("Today");
    auto* layout = new QVBoxLayout(this);
    mTable->setObjectName("tblToday");
    mTable->setColumnCount(5);
    mTable->setHorizontalHeaderLabels({"", "High", "at", "Low", "at"});
    mTable->verticalHeader()->hide();
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setSelectionMode(QAbstractItemView::NoSelection);
    mTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(mTable);
    auto* note = new QLabel("From the history store: the archive records of today so far.", this);
    note->setObjectName("lblTodayNote");
    layout->addWidget(note);
    mTimer->setInterval(60000);
    connect(mTimer, &QTimer::timeout, this, &TFormToday::Refresh);
    mTimer->start();
    resize(520, 420);
}

void TFormToday::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
}

void TFormToday::Refresh() {
    const auto lines = TodayLines(mHistory ? mHistory() : nullptr, UnixSecondsOf(TRuntime::Clock().NowUtc()),
                                  TSettings::Instance());
    mTable->setRowCount(static_cast<int>(lines.size()));
    for (int r = 0; r < static_cast<int>(lines.size()); ++r) {
        const TTodayLine& l = lines[static_cast<size_t>(r)];
        const std::string cells[] = {l.Caption, l.High, l.HighTime, l.Low, l.LowTime};
        for (int c = 0; c < 5; ++c)
            mTable->setItem(r, c, new QTableWidgetItem(QString::fromStdString(cells[c])));
    }
    if (lines.empty()) {
        mTable->setRowCount(1);
        mTable->setItem(0, 0, new QTableWidgetItem("History is off: no highs and lows to show"));
    }
}
