// "Station Information": what the connected console told about itself.
#pragma once

#include <QDialog>

class QLabel;
class TSettings;
class TStation;

class TdlgStationInfo : public QDialog {
    Q_OBJECT
public:
    explicit TdlgStationInfo(QWidget* parent);

    // Fills the labels from the station's records, in the user's distance and pressure units.
    void ShowStation(const TStation& station, const TSettings& settings);

    QLabel* lblStation;
    QLabel* lblFirmware;
    QLabel* lblTimeFormat;
    QLabel* lblDateFormat;
    QLabel* lblCupSize;
    QLabel* lblRainSize;
    QLabel* lblElevation;
    QLabel* lblBarCal;
    QLabel* lblInterval;
    QLabel* lblCollector;
    QLabel* lblLocation;
    QLabel* lblTimeZone;
};
