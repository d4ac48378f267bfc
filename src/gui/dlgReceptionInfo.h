// "Console Reception Info": the console's counters of packets from its sensors,
// since midnight and over the last two minutes.
#pragma once

#include <QDialog>

#include <array>

class QLabel;
struct TRxCheck;

class TdlgReceptionInfo : public QDialog {
    Q_OBJECT
public:
    explicit TdlgReceptionInfo(QWidget* parent);

    // previous: the counters of the reading two minutes before current.
    void ShowReception(const TRxCheck& previous, const TRxCheck& current);

    QLabel* lblReceptionDay;
    QLabel* lblReceivedDay;
    QLabel* lblMissedDay;
    QLabel* lblResyncsDay;
    QLabel* lblGoodRunDay;
    QLabel* lblCRCDay;
    QLabel* lblReceptionRecent;
    QLabel* lblReceivedRecent;
    QLabel* lblMissedRecent;
    QLabel* lblResyncsRecent;
    QLabel* lblGoodRunRecent;
    QLabel* lblCRCRecent;

private:
    std::array<QLabel*, 6> mDay;
    std::array<QLabel*, 6> mRecent;
};
