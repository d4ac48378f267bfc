#include "dlgSettingsWeb.h"

#include "dlgSupport.h"
#include "uSettings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

using namespace dlg;

TDlgSettingsWeb::TDlgSettingsWeb(QWidget* parent, TSettings& settings)
    : QDialog(parent), mSettings(settings) {
    setObjectName(QStringLiteral("DlgSettingsWeb"));
    auto* top = new QVBoxLayout(this);
    chkWebEnabled = CheckBox(this, "chkWebEnabled", "Serve the live web page");
    top->addWidget(chkWebEnabled);
    auto* grid = new QGridLayout;
    edAddress = Edit(this, "edAddress");
    grid->addWidget(Note(this, "Address"), 0, 0);
    grid->addWidget(edAddress, 0, 1);
    edPort = Edit(this, "edPort");
    grid->addWidget(Note(this, "Port"), 1, 0);
    grid->addWidget(edPort, 1, 1);
    top->addLayout(grid);
    top->addWidget(Note(this,
                        "127.0.0.1 serves this computer only; 0.0.0.0 serves every network the computer is "
                        "on. Changes take effect at once.",
                        true));
    lblWarning =
        Note(this, "Anyone who can reach this computer on that network will see the station's data.", true);
    lblWarning->setObjectName(QStringLiteral("lblWarning"));
    lblWarning->setStyleSheet(QStringLiteral("color: #a04000;"));
    top->addWidget(lblWarning);
    lblAddress = Note(this, "", true);
    lblAddress->setObjectName(QStringLiteral("lblAddress"));
    lblAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(lblAddress);
    top->addLayout(OkCancelButtons(this));
    SetUpDialog(this, "Web Page Settings");

    const TWebForm f = FillWeb(mSettings);
    chkWebEnabled->setChecked(f.Enabled);
    edAddress->setText(Q(f.Address));
    edPort->setText(Q(f.Port));
    connect(chkWebEnabled, &QCheckBox::toggled, this, &TDlgSettingsWeb::FormChanged);
    connect(edAddress, &QLineEdit::textChanged, this, &TDlgSettingsWeb::FormChanged);
    connect(edPort, &QLineEdit::textChanged, this, &TDlgSettingsWeb::FormChanged);
    FormChanged();
}

TWebForm TDlgSettingsWeb::Form() const {
    TWebForm f;
    f.Enabled = chkWebEnabled->isChecked();
    f.Address = S(edAddress->text().trimmed());
    f.Port = S(edPort->text().trimmed());
    return f;
}

void TDlgSettingsWeb::FormChanged() {
    const TWebForm f = Form();
    edAddress->setEnabled(f.Enabled);
    edPort->setEnabled(f.Enabled);
    const std::string problem = CheckWeb(f);
    lblWarning->setVisible(f.Enabled && problem.empty() && WebAddressBeyondLoopback(f.Address));
    if (!f.Enabled)
        lblAddress->setText(QStringLiteral("No web page."));
    else if (!problem.empty())
        lblAddress->setText(Q(problem));
    else
        lblAddress->setText(Q("The page: http://" +
                              (f.Address == "0.0.0.0" ? std::string("<this computer>") : f.Address) + ":" +
                              f.Port + "/"));
}

void TDlgSettingsWeb::accept() {
    const TWebForm f = Form();
    const std::string problem = CheckWeb(f);
    if (f.Enabled && !problem.empty()) {
        QMessageBox::warning(this, windowTitle(), Q(problem));
        return;
    }
    if (problem.empty())
        StoreWeb(f, mSettings);
    else
        mSettings.WebEnabled = false;
    mSettings.Save();
    QDialog::accept();
}
