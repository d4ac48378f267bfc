// Small pieces every settings dialog and information view is built from: the
// window style (fixed border, only the system-menu button), the "Ok"/"Cancel"
// buttons, lists of fixed items, upper-case fields and long check-box texts.
#pragma once

#include "uDialogLogic.h"

#include <QString>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace dlg {

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string S(const QString& s) {
    return s.toStdString();
}

// Caption, window buttons and a size that follows the layout and cannot be dragged.
void SetUpDialog(QDialog* dialog, const char* caption);
// "Ok" (accept, default) and, unless okOnly, "Cancel" (reject), right-aligned.
QHBoxLayout* OkCancelButtons(QDialog* dialog, bool okOnly = false);

QComboBox* ListBox(QWidget* parent, const char* name, const std::vector<TDialogItem>& items);
QCheckBox* CheckBox(QWidget* parent, const char* name, const char* text);
QLabel* Note(QWidget* parent, const char* text, bool wrap = false);
QLineEdit* Edit(QWidget* parent, const char* name);
// Whatever is typed shows and is kept in upper case.
void UpperCase(QLineEdit* edit);
// An edit with up-down arrows; the value is its position.
QSpinBox* UpDown(QWidget* parent, const char* name, TUpDownRange range);
// A check box whose text is too long for one line: the box and a wrapped label beside it
// that toggles the box when clicked. The label is named like the box with "lbl" in front.
QWidget* WrappedCheckBox(QWidget* parent, QCheckBox* box, const char* text, int width);

// The index of the item whose text is exactly what an editable box shows; -1 for none.
int ShownItem(const QComboBox* box);

} // namespace dlg
