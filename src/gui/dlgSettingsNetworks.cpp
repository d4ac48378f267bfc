#include "dlgSettingsNetworks.h"

#include "dlgSupport.h"
#include "uSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace dlg;

TDlgSettingsNetworks::TDlgSettingsNetworks(QWidget* parent, TSettings& settings)
    : QDialog(parent), mSettings(settings) {
    setObjectName(QStringLiteral("DlgSettingsNetworks"));
    auto* top = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->setUsesScrollButtons(false); // every network in sight
    top->addWidget(tabs);
    const TNetworksForm f = FillNetworks(mSettings);
    for (const TNetworkPage& page : NetworkPages()) {
        auto* widget = new QWidget(tabs);
        auto* layout = new QVBoxLayout(widget);
        QLabel* note = Note(widget, page.Note, true);
        note->setMaximumWidth(600);
        layout->addWidget(note);
        auto* grid = new QGridLayout;
        int row = 0;
        for (const TNetworkField& field : page.Fields) {
            const auto value = f.at(field.Name);
            QWidget* w = nullptr;
            switch (field.Kind) {
            case TNetworkFieldKind::Check: {
                QCheckBox* box = CheckBox(widget, field.Name, field.Caption);
                box->setChecked(std::get<bool>(value));
                grid->addWidget(box, row++, 0, 1, 2);
                w = box;
                break;
            }
            case TNetworkFieldKind::Text:
            case TNetworkFieldKind::Secret: {
                QLineEdit* edit = Edit(widget, field.Name);
                if (field.Kind == TNetworkFieldKind::Secret)
                    edit->setEchoMode(QLineEdit::Password);
                edit->setPlaceholderText(QString::fromUtf8(field.Hint));
                edit->setText(Q(std::get<std::string>(value)));
                edit->setMinimumWidth(300);
                w = edit;
                break;
            }
            case TNetworkFieldKind::Minutes: {
                auto* spin = new QSpinBox(widget);
                spin->setObjectName(QString::fromUtf8(field.Name));
                spin->setRange(field.Min, field.Max);
                spin->setSuffix(QStringLiteral(" min"));
                if (field.ZeroIsPerRecord)
                    spin->setSpecialValueText(QStringLiteral("each archive record"));
                spin->setValue(std::get<int32_t>(value));
                w = spin;
                break;
            }
            case TNetworkFieldKind::Choice: {
                std::vector<TDialogItem> items;
                for (size_t i = 0; i < field.Choices.size(); ++i)
                    items.push_back({field.Choices[i].c_str(), static_cast<int32_t>(i)});
                QComboBox* box = ListBox(widget, field.Name, items);
                box->setCurrentText(Q(std::get<std::string>(value)));
                w = box;
                break;
            }
            }
            if (field.Kind != TNetworkFieldKind::Check) {
                grid->addWidget(Note(widget, field.Caption), row, 0);
                grid->addWidget(w, row++, 1);
            }
            Fields[field.Name] = w;
        }
        layout->addLayout(grid);
        layout->addStretch(1);
        tabs->addTab(widget, QString::fromUtf8(page.Title));
    }
    top->addLayout(OkCancelButtons(this));
    SetUpDialog(this, "Weather Networks");
}

TNetworksForm TDlgSettingsNetworks::Form() const {
    TNetworksForm f;
    for (const TNetworkPage& page : NetworkPages()) {
        for (const TNetworkField& field : page.Fields) {
            QWidget* w = Fields.at(field.Name);
            switch (field.Kind) {
            case TNetworkFieldKind::Check:
                f[field.Name] = static_cast<QCheckBox*>(w)->isChecked();
                break;
            case TNetworkFieldKind::Text:
            case TNetworkFieldKind::Secret:
                f[field.Name] = S(static_cast<QLineEdit*>(w)->text());
                break;
            case TNetworkFieldKind::Minutes:
                f[field.Name] = static_cast<int32_t>(static_cast<QSpinBox*>(w)->value());
                break;
            case TNetworkFieldKind::Choice:
                f[field.Name] = S(static_cast<QComboBox*>(w)->currentText());
                break;
            }
        }
    }
    return f;
}

void TDlgSettingsNetworks::accept() {
    StoreNetworks(Form(), mSettings);
    mSettings.Save();
    QDialog::accept();
}
