// "WeatherLink Settings": where Davis WeatherLink and its archive files are, how
// often it is run, and whether it runs before the first connect.
#pragma once

#include "uDialogLogic.h"

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TSettings;

class TDlgSettingsWL : public QDialog {
    Q_OBJECT
public:
    TDlgSettingsWL(QWidget* parent, TSettings& settings);

    // The file chooser of the "..." buttons: (initial folder, name filter) -> the chosen
    // file, empty when the user cancelled. The platform's file-open dialog by default.
    using TChooseFile = std::function<QString(const QString& folder, const QString& filter)>;
    void SetFileChooser(TChooseFile chooser) { mChooseFile = std::move(chooser); }

    TWLForm Form() const;
    void accept() override;

    QLineEdit* edWLLocation;
    QPushButton* btnWLLocation;
    QComboBox* cboWLFrequency;
    QLineEdit* edWLDataLocation;
    QPushButton* btnWLDataLocation;
    QCheckBox* chkDownloadFirst;

private:
    void btnWLLocationClick();
    void btnWLDataLocationClick();

    TSettings& mSettings;
    TChooseFile mChooseFile;
};
