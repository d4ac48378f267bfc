// The heading of the main window's panels: a dark blue bar with the caption in
// white bold, twenty pixels high.
#pragma once

class QLabel;
class QString;
class QWidget;

QLabel* MakePanelHeading(const QString& caption, QWidget* parent);
