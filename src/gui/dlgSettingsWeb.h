// "Web Page Settings": the built-in web page (on or off, address and port).
#pragma once

#include "uDialogLogic.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class TSettings;

class TDlgSettingsWeb : public QDialog {
    Q_OBJECT
public:
    TDlgSettingsWeb(QWidget* parent, TSettings& settings);

    TWebForm Form() const;
    void accept() override;

    QCheckBox* chkWebEnabled;
    QLineEdit* edAddress;
    QLineEdit* edPort;
    QLabel* lblAddress; // the page's address, or why the form is not right
    QLabel* lblWarning; // shown while the address reaches beyond this computer

private:
    void FormChanged();
    TSettings& mSettings;
};
