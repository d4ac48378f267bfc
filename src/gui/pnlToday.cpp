#include "pnlToday.h"

#include "frmToday.h"
#include "uPanelHeading.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

QWidget* MakeTodayPanel(std::function<THistoryKeeper*()> history, QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setObjectName("pnlToday");
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(MakePanelHeading("     Today's Highs and Lows", panel));
    layout->addWidget(new TFormToday(std::move(history), panel), 1);
    return panel;
}

QAction* TodayPanelAction(QWidget* panel, QObject* parent) {
    auto* action = new QAction("Today's Highs and Lows", parent);
    action->setCheckable(true);
    action->setChecked(!panel->isHidden());
    QObject::connect(action, &QAction::toggled, panel, &QWidget::setVisible);
    return action;
}
