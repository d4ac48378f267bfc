// "MQTT Settings": publishing to an MQTT broker and Home Assistant discovery.
#pragma once

#include "uMqttForm.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class TSettings;

class TDlgSettingsMqtt : public QDialog {
    Q_OBJECT
public:
    TDlgSettingsMqtt(QWidget* parent, TSettings& settings);

    TMqttForm Form() const;
    void accept() override;

    QCheckBox* chkEnabled;
    QLineEdit* edHost;
    QSpinBox* spnPort;
    QCheckBox* chkTls;
    QLineEdit* edCaFile;
    QLineEdit* edUser;
    QLineEdit* edPassword;
    QLineEdit* edClientId;
    QLineEdit* edTopic;
    QSpinBox* spnInterval;
    QComboBox* cboUnits;
    QCheckBox* chkRetain;
    QCheckBox* chkDiscovery;
    QLineEdit* edPrefix;

private:
    TSettings& mSettings;
};
