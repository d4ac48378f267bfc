// The main window's "Today" panel: today's highs and lows with their times, in the
// third column under the console's own values, headed as the window's other
// panels are. View > Today's Highs and Lows shows and hides it.
#pragma once

#include <functional>

class QAction;
class QObject;
class QWidget;
class THistoryKeeper;

// history is the shell's keeper, asked at every refresh (it may come and go).
QWidget* MakeTodayPanel(std::function<THistoryKeeper*()> history, QWidget* parent = nullptr);
// The View menu's checkable item that shows and hides the panel.
QAction* TodayPanelAction(QWidget* panel, QObject* parent);
