#include "dlgSettingsWL.h"

#include "dlgSupport.h"
#include "uSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace dlg;

namespace {
// Where WeatherLink installs itself; elsewhere the user's home folder is as good a start as any.
QString DefaultProgramFolder() {
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Program Files\\WeatherLink");
#else
    return QDir::homePath();
#endif
}
} // namespace

TDlgSettingsWL::TDlgSettingsWL(QWidget* parent, TSettings& settings) : QDialog(parent), mSettings(settings) {
    setObjectName(QStringLiteral("DlgSettingsWL"));
    mChooseFile = [this](const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(this, QString(), folder, filter);
    };
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    edWLLocation = Edit(this, "edWLLocation");
    edWLLocation->setMinimumWidth(320);
    btnWLLocation = new QPushButton(QStringLiteral("..."), this);
    btnWLLocation->setObjectName(QStringLiteral("btnWLLocation"));
    btnWLLocation->setMaximumWidth(32);
    auto* locationLabel = Note(this, "Program Location");
    locationLabel->setBuddy(edWLLocation);
    grid->addWidget(locationLabel, 0, 0);
    grid->addWidget(edWLLocation, 0, 1);
    grid->addWidget(btnWLLocation, 0, 2);
    cboWLFrequency = ListBox(this, "cboWLFrequency", WLFrequencyItems());
    auto* frequencyLabel = Note(this, "Schedule Freq.");
    frequencyLabel->setBuddy(cboWLFrequency);
    grid->addWidget(frequencyLabel, 1, 0);
    grid->addWidget(cboWLFrequency, 1, 1, Qt::AlignLeft);
    edWLDataLocation = Edit(this, "edWLDataLocation");
    btnWLDataLocation = new QPushButton(QStringLiteral("..."), this);
    btnWLDataLocation->setObjectName(QStringLiteral("btnWLDataLocation"));
    btnWLDataLocation->setMaximumWidth(32);
    auto* dataLabel = Note(this, "Data Folder");
    dataLabel->setBuddy(edWLDataLocation);
    grid->addWidget(dataLabel, 2, 0);
    grid->addWidget(edWLDataLocation, 2, 1);
    grid->addWidget(btnWLDataLocation, 2, 2);
    top->addLayout(grid);
    chkDownloadFirst = new QCheckBox(this);
    chkDownloadFirst->setObjectName(QStringLiteral("chkDownloadFirst"));
    top->addWidget(WrappedCheckBox(this, chkDownloadFirst,
                                   "Let Brevio run WeatherLink on first connect so the archive will be up to "
                                   "date when  Brevio initializes its running averages and rain totals from "
                                   "the archive.",
                                   400));
    top->addLayout(OkCancelButtons(this));
    SetUpDialog(this, "WeatherLink Settings");
    connect(btnWLLocation, &QPushButton::clicked, this, &TDlgSettingsWL::btnWLLocationClick);
    connect(btnWLDataLocation, &QPushButton::clicked, this, &TDlgSettingsWL::btnWLDataLocationClick);

    const TWLForm f = FillWL(mSettings);
    edWLLocation->setText(Q(f.Location));
    cboWLFrequency->setCurrentIndex(f.Frequency);
    edWLDataLocation->setText(Q(f.DataLocation));
    chkDownloadFirst->setChecked(f.DownloadFirst);
}

void TDlgSettingsWL::btnWLLocationClick() {
    const QString folder = Q(FileDialogFolder(S(edWLLocation->text()), S(DefaultProgramFolder())));
    const QString file = mChooseFile(folder, QStringLiteral("WeatherLink (*.exe);;All files (*)"));
    if (!file.isEmpty())
        edWLLocation->setText(QDir::toNativeSeparators(file));
}

void TDlgSettingsWL::btnWLDataLocationClick() {
    const QString folder = Q(FileDialogFolder(S(edWLDataLocation->text()), S(DefaultProgramFolder())));
    const QString file = mChooseFile(folder, QStringLiteral("WeatherLink archives (*.wlk)"));
    if (!file.isEmpty())
        edWLDataLocation->setText(Q(FolderOfFile(S(QDir::toNativeSeparators(file)))));
}

TWLForm TDlgSettingsWL::Form() const {
    TWLForm f;
    f.Location = S(edWLLocation->text());
    f.Frequency = cboWLFrequency->currentIndex();
    f.DataLocation = S(edWLDataLocation->text());
    f.DownloadFirst = chkDownloadFirst->isChecked();
    return f;
}

void TDlgSettingsWL::accept() {
    StoreWL(Form(), mSettings);
    mSettings.Save();
    QDialog::accept();
}
