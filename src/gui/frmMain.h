// The main window: lamps, the station label, every value row in six panels, the
// status bar, the menus and the tray icon. It owns the shell (which owns the
// station and does all the work) and only shows the shell's state and forwards
// what the user chooses.
#pragma once

#include "uCheckUpdate.h"
#include "uGuiApplication.h"
#include "uLiveDisplay.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QSystemTrayIcon;
class TFormReadMe;
class TFormTrends;
class TSensorTextFrame;
class TShell;
struct TStatsData;

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    // Creates the window and runs FormCreate (which connects when AutoConnect is set).
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override; // FormDestroy

    // The windows of the start: the About window as splash, and the read-me once
    // when ReadMeAtStart is set (which is then cleared and saved).
    void ShowStartWindows();

    TShell& Shell() { return *mShell; }
    // Called after the web page's settings were changed (the web server restarts).
    std::function<void()> WebSettingsChanged;
    TSensorTextFrame* Row(int row) const { return mRows.at(static_cast<size_t>(row)); }
    TFormReadMe* ReadMe() const;

    // The display (refreshed from the shell's events).
    void RefreshDisplay(bool force);
    void RefreshLiveValues(bool force);
    void RefreshStatistics(bool force);
    void ShowStationModel();
    void ShowReception();
    void TickSensorRows();
    void ClearSensorRows();
    void TogglePanel(QLabel* label, QWidget* panel, QWidget* box);

    // Menu and form handlers.
    void Exit1Click();
    void mnuConnectClick();
    void mnuComPortClick();
    void mnuWeatherLinkClick();
    void mnuWundergroundClick();
    void mnuWebClick();
    void Preferences1Click();
    void mnuAprsClick();
    void mnuMqttClick();
    void mnuAlarmsClick();
    void mnuNetworksClick();
    void SendAprs1Click();
    void mnuSettingsDownloadAprsServersClick();
    void mnuViewStationInfoClick();
    void mnuViewReceptionInfoClick();
    void ActivityLog1Click();
    void mnuViewTrendsClick();
    void mnuHelpReadmeClick();
    void mnuHelpAboutClick();
    void mnuHelpCHeckUpdatesClick();
    void mnuUSClick();
    void mnuMetricClick();
    void statMsgDblClick();
    void pmnuMinimizeClick();
    void pmnuShowClick();
    void AppEventsMinimize();
    void AppEventsRestore();
    void Label15Click();
    void Label3Click();
    void Label4Click();
    void Label9Click();
    void Label11Click();
    void Label5Click();

    // Top bar.
    QLabel* ledConnection = nullptr;
    QLabel* ledRx = nullptr;
    QLabel* ledAprs = nullptr;
    QLabel* ledMqtt = nullptr;
    QLabel* lblNetworks = nullptr; // the weather networks' lamps
    QLabel* lblStationCaption = nullptr;
    QLabel* lblStation = nullptr;
    QLabel* lblDataTime = nullptr;
    // Panels, their collapse labels and scroll boxes.
    QWidget* pnlConsoleMessages = nullptr;
    QWidget* pnlMeasured = nullptr;
    QWidget* pnlCalculated = nullptr;
    QWidget* pnlProcessed = nullptr;
    QWidget* pnlCwop = nullptr;
    QWidget* pnlConsole = nullptr;
    // Today's highs and lows, under pnlConsole.
    QWidget* pnlToday = nullptr;
    QLabel* Label15 = nullptr; // Console Messages
    QLabel* Label3 = nullptr;  // Live Sensor Data
    QLabel* Label4 = nullptr;  // Live Calculated Data
    QLabel* Label9 = nullptr;  // Running Averages
    QLabel* Label11 = nullptr; // APRS/CWOP Data
    QLabel* Label5 = nullptr;  // Live Console Data
    QScrollArea* sbConsoleMessages = nullptr;
    QScrollArea* sbMeasured = nullptr;
    QScrollArea* sbCalculated = nullptr;
    QScrollArea* sbProcessed = nullptr;
    QScrollArea* sbCwop = nullptr;
    QScrollArea* sbConsole = nullptr;
    QWidget* pnlExtraTemps = nullptr;
    QWidget* pnlExtraHums = nullptr;
    QWidget* pnlSoilTemps = nullptr;
    QWidget* pnlLeafTemps = nullptr;
    QWidget* pnlSoilMoisture = nullptr;
    QWidget* pnlLeafWetness = nullptr;
    // Status bar.
    QLabel* statTime = nullptr;
    QLabel* statDataTime = nullptr;
    QLabel* statMsg = nullptr;
    // Menus.
    QAction* mnuConnect = nullptr;
    QAction* mnuComPort = nullptr;
    QAction* mnuWeatherLink = nullptr;
    QAction* mnuWunderground = nullptr;
    QAction* mnuAprs = nullptr;
    QAction* mnuMqtt = nullptr;
    QAction* mnuAlarms = nullptr;
    QAction* Preferences1 = nullptr;
    QAction* mnuViewStationInfo = nullptr;
    QAction* mnuViewReceptionInfo = nullptr;
    QAction* ActivityLog1 = nullptr;
    QAction* mnuViewTrends = nullptr;
    // The unit items by their names (mnuTempF, mnuWindKmph, ...).
    QAction* UnitItem(const char* name) const;
    // Tray.
    QSystemTrayIcon* TrayIcon = nullptr;
    QAction* pmnuShow = nullptr;
    QAction* pmnuMinimize = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct TUnitItem {
        const char* Name;
        QAction* Action;
        int Kind;
        uint8_t Value;
    };

    void FormCreate();
    void FormClose();
    void BuildLayout();
    void BuildMenus();
    void BuildTray();
    QWidget* BuildPanel(const char* caption, QLabel*& collapse, QScrollArea*& box,
                        void (TFormMain::*click)());
    void AddRows(QWidget* content, TDisplayPanel panel);
    void RestorePlacement();
    void SavePlacement();
    void UpdateUnitChecks();
    void UnitsChanged();
    void UpdateView();
    void SecondTick();
    void SetRow(int row, const std::string& text, int code, bool force);
    // Gives each panel the room its rows need, as far as the window allows.
    void ArrangePanels();

    std::unique_ptr<TShell> mShell;
    std::array<TSensorTextFrame*, kDisplayRowCount> mRows{};
    std::vector<TUnitItem> mUnitItems;
    std::vector<std::pair<QLabel*, void (TFormMain::*)()>> mCollapseHandlers;
    TLiveDisplay mDisplay;
    TRowSink mSink;
    QPointer<TFormReadMe> mReadMe;
    QPointer<TFormTrends> mTrends;
    TQtMessageBoxes mBoxes;
    uint32_t mLampRgb[4] = {0, 0, 0, 0};
    bool mClosed = false;
    bool mArranged = false;
    QSplitter* mColumn1 = nullptr;
    QSplitter* mColumn2 = nullptr;
    QSplitter* mRowsSplit = nullptr;
};
