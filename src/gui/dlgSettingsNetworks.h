// "Weather Networks": a page for each network beside Weather Underground
// (PWSweather, AWEKAS, Windy, OpenWeatherMap, WeatherCloud, WOW-BE and the
// custom HTTP push), built from the shell's table of their fields.
#pragma once

#include "uNetworksForm.h"

#include <QDialog>

#include <map>
#include <string>

class QTabWidget;
class QWidget;
class TSettings;

class TDlgSettingsNetworks : public QDialog {
    Q_OBJECT
public:
    TDlgSettingsNetworks(QWidget* parent, TSettings& settings);

    TNetworksForm Form() const;
    void accept() override;

    QTabWidget* tabs;
    // Every field's widget by its name (chkPwsEnabled, edPwsId, ...).
    std::map<std::string, QWidget*> Fields;

private:
    TSettings& mSettings;
};
