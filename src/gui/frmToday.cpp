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
    layout->setContentsMargins(2, 2, 2, 2);
    mTable->setObjectName("tblToday");
    mTable->setColumnCount(5);
    mTable->setHorizontalHeaderLabels({"", "High", "at", "Low", "at"});
    mTable->verticalHeader()->hide();
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setSelectionMode(QAbstractItemView::NoSelection);
    mTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Rows as close as the window's value rows.
    mTable->verticalHeader()->setDefaultSectionSize(mTable->fontMetrics().height() + 4);
    layout->addWidget(mTable);
    auto* note = new QLabel("From the history store: today's archive records and live packets.", this);
    note->setWordWrap(true);
    note->setObjectName("lblTodayNote");
    layout->addWidget(note);
    // Often enough to follow the live packets; a question of today costs well under a millisecond.
    mTimer->setInterval(10000);
    connect(mTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            Refresh();
    });
    mTimer->start();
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
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(cells[c]));
            // Figures to the right, as the window's value rows have them.
            if (c > 0)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            mTable->setItem(r, c, item);
        }
    }
    if (lines.empty()) {
        mTable->setRowCount(1);
        mTable->setItem(0, 0, new QTableWidgetItem("History is off: no highs and lows to show"));
    }
}
