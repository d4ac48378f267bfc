#include "dlgSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>

namespace dlg {

void SetUpDialog(QDialog* dialog, const char* caption) {
    dialog->setWindowTitle(QString::fromUtf8(caption));
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog->setModal(true);
    if (dialog->layout())
        dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

QHBoxLayout* OkCancelButtons(QDialog* dialog, bool okOnly) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("Ok"), dialog);
    ok->setObjectName(QStringLiteral("btnOk"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(ok);
    if (!okOnly) {
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
        cancel->setObjectName(QStringLiteral("btnCancel"));
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        row->addWidget(cancel);
    }
    return row;
}

QComboBox* ListBox(QWidget* parent, const char* name, const std::vector<TDialogItem>& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromUtf8(name));
    for (const TDialogItem& item : items)
        box->addItem(QString::fromUtf8(item.Text));
    return box;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* text) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::fromUtf8(name));
    return box;
}

QLabel* Note(QWidget* parent, const char* text, bool wrap) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setWordWrap(wrap);
    return label;
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    return edit;
}

void UpperCase(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text)
            return;
        const int cursor = edit->cursorPosition();
        edit->setText(upper);
        edit->setCursorPosition(cursor);
    });
}

QSpinBox* UpDown(QWidget* parent, const char* name, TUpDownRange range) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromUtf8(name));
    spin->setRange(range.Min, range.Max);
    return spin;
}

namespace {
// Clicking the label of a wrapped check box toggles the box, as clicking its text would.
class TToggleOnClick : public QObject {
public:
    TToggleOnClick(QObject* parent, QCheckBox* box) : QObject(parent), mBox(box) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && mBox->isEnabled()) {
            mBox->click();
            return true;
        }
        return false;
    }

private:
    QCheckBox* mBox;
};
} // namespace

QWidget* WrappedCheckBox(QWidget* parent, QCheckBox* box, const char* text, int width) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    box->setParent(holder);
    box->setAccessibleName(QString::fromUtf8(text));
    row->addWidget(box, 0, Qt::AlignTop);
    auto* label = new QLabel(QString::fromUtf8(text), holder);
    label->setObjectName(QStringLiteral("lbl") + box->objectName().mid(3));
    label->setWordWrap(true);
    label->setFixedWidth(width);
    label->installEventFilter(new TToggleOnClick(label, box));
    row->addWidget(label);
    row->addStretch(1);
    return holder;
}

int ShownItem(const QComboBox* box) {
    return box->findText(box->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

} // namespace dlg
