#include "dlgReceptionInfo.h"

#include "dlgSupport.h"
#include "uDialogLogic.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace dlg;

TdlgReceptionInfo::TdlgReceptionInfo(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgReceptionInfo"));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->addWidget(Note(this, "Since Midnight"), 0, 1, Qt::AlignRight);
    grid->addWidget(Note(this, "Past 2 Minutes"), 0, 2, Qt::AlignRight);
    static const char* const kRows[6] = {"Reception",          "Packets Received", "Packets Missed",
                                         "Resynchronizations", "Max Good Pkt Run", "CRC Errors"};
    static const char* const kNames[6] = {"Reception", "Received", "Missed", "Resyncs", "GoodRun", "CRC"};
    for (int i = 0; i < 6; ++i) {
        grid->addWidget(Note(this, kRows[i]), i + 1, 0);
        mDay[i] = new QLabel(this);
        mDay[i]->setObjectName(QStringLiteral("lbl%1Day").arg(QString::fromUtf8(kNames[i])));
        mDay[i]->setMinimumWidth(80);
        mDay[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(mDay[i], i + 1, 1);
        mRecent[i] = new QLabel(this);
        mRecent[i]->setObjectName(QStringLiteral("lbl%1Recent").arg(QString::fromUtf8(kNames[i])));
        mRecent[i]->setMinimumWidth(80);
        mRecent[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(mRecent[i], i + 1, 2);
    }
    lblReceptionDay = mDay[0];
    lblReceivedDay = mDay[1];
    lblMissedDay = mDay[2];
    lblResyncsDay = mDay[3];
    lblGoodRunDay = mDay[4];
    lblCRCDay = mDay[5];
    lblReceptionRecent = mRecent[0];
    lblReceivedRecent = mRecent[1];
    lblMissedRecent = mRecent[2];
    lblResyncsRecent = mRecent[3];
    lblGoodRunRecent = mRecent[4];
    lblCRCRecent = mRecent[5];
    top->addLayout(grid);
    top->addLayout(OkCancelButtons(this, true));
    SetUpDialog(this, "Console Reception Info");
}

void TdlgReceptionInfo::ShowReception(const TRxCheck& previous, const TRxCheck& current) {
    const TReceptionTexts t = ReceptionInfoTexts(previous, current);
    for (size_t i = 0; i < 6; ++i) {
        mDay[i]->setText(Q(t.Day[i]));
        mRecent[i]->setText(Q(t.Recent[i]));
    }
}
