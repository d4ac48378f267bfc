#include "frmMain.h"

#include "fraSensorText.h"
#include "frmAbout.h"
#include "frmReadMe.h"
#include "frmTrends.h"
#include "uAlarms.h"
#include "uDialogs.h"
#include "uLabelHolder.h"

#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uShell.h"
#include "uStation.h"
#include "uTimeUtils.h"
#include "uValueServer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

QColor Rgb(uint32_t rgb) {
    return QColor::fromRgb(rgb);
}

void PaintLamp(QLabel* lamp, uint32_t rgb) {
    // Each colour is drawn once by its style sheet into a picture the lamp keeps; the
    // lamp then only swaps pictures. A new style sheet at every blink of the receive lamp
    // would be parsed and polished again each time, and showing or hiding a child asks
    // the display server where the mouse is.
    const QByteArray key = "lampFace" + Rgb(rgb).name().toLatin1();
    QPixmap face = lamp->property(key.constData()).value<QPixmap>();
    if (face.isNull()) {
        QLabel model;
        model.setStyleSheet(QString("background-color: %1; border: 1px solid #404040; border-radius: 7px;")
                                .arg(Rgb(rgb).name()));
        model.resize(lamp->size());
        const qreal ratio = lamp->devicePixelRatioF();
        face = QPixmap(lamp->size() * ratio);
        face.setDevicePixelRatio(ratio);
        face.fill(Qt::transparent);
        model.render(&face, QPoint(), QRegion(), QWidget::DrawChildren);
        lamp->setProperty(key.constData(), face);
    }
    lamp->setPixmap(face);
}

int UnitSetting(TUnitKind kind) {
    const TSettings& s = TSettings::Instance();
    switch (kind) {
    case TUnitKind::Temp:
        return s.UnitsTemp;
    case TUnitKind::Wind:
        return s.UnitsWind;
    case TUnitKind::WindDir:
        return s.UnitsWindDir;
    case TUnitKind::Barometer:
        return s.UnitsBarometer;
    case TUnitKind::Rain:
        return s.UnitsRain;
    case TUnitKind::RainRate:
        return s.UnitsRainRate;
    case TUnitKind::Distance:
        return s.UnitsDistance;
    }
    return -1;
}

} // namespace

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent), mShell(std::make_unique<TShell>()) {
    InitGuiResources();
    mSink = [this](int row, const std::string& text, int code, bool force) {
        SetRow(row, text, code, force);
    };
    setWindowTitle(QString::fromStdString(TValueServer::Instance().ProductName));
    setWindowIcon(QIcon(":/brevio/brevio.png"));
    BuildLayout();
    BuildMenus();
    BuildTray();
    FormCreate();
}

TFormMain::~TFormMain() {
    // FormDestroy: the shell removes its schedules and frees the station.
    if (!mClosed)
        FormClose();
    mShell->OnLoop = {};
    mShell->OnViewChanged = {};
    mShell->OnStationInfo = {};
    mShell->OnReception = {};
    mShell->OnSecondTick = {};
    mShell->OnStationRecreated = {};
    mShell->Alarms().RemoveObservers(this);
    // The windows of their own (Trends, Today, the log) show what the shell holds and let go
    // of it when they close: they go before the shell, not after it with the other children.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow())
            delete child;
    mShell.reset();
    TCheckUpdate::SetMessageBoxes(nullptr);
}

// --- life cycle ---------------------------------------------------------------------

void TFormMain::FormCreate() {
    TCheckUpdate::SetMessageBoxes(&mBoxes);
    mShell->OnLoop = TEvent<TShell*, const TLoop*>([this](TShell*, const TLoop*) { RefreshDisplay(false); });
    mShell->OnViewChanged = TEvent<TShell*>([this](TShell*) { UpdateView(); });
    mShell->OnStationInfo = TEvent<TShell*>([this](TShell*) { ShowStationModel(); });
    mShell->OnReception = TEvent<TShell*>([this](TShell*) { ShowReception(); });
    mShell->OnSecondTick = TEvent<TShell*>([this](TShell*) { SecondTick(); });
    mShell->OnStationRecreated = TEvent<TShell*>([this](TShell*) { ClearSensorRows(); });
    // A tripped alarm is in the status bar through its log line; the tray says it too.
    mShell->Alarms().AddObserver(TEvent<const TAlarmEvent&>(
        [this](const TAlarmEvent& e) {
            if (e.Active && TrayIcon && TrayIcon->isVisible())
                TrayIcon->showMessage(QStringLiteral("Brevio alarm"),
                                      QString::fromStdString(mShell->Alarms().Describe(e)),
                                      QSystemTrayIcon::Warning);
        },
        nullptr, this));
    UpdateUnitChecks();
    mDisplay.ResetReception();
    // Registers the tick and the status messages, and connects when AutoConnect is set.
    mShell->FormCreate();
    RestorePlacement();
    UpdateView();
    statTime->setText(QString::fromStdString(DateTimeText(TDateTimeUtils::Instance().NowLocal())));
}

void TFormMain::ShowStartWindows() {
    auto* splash = new TFormAbout(this);
    splash->ShowSplash();
    TSettings& settings = TSettings::Instance();
    if (settings.ReadMeAtStart) {
        mReadMe = new TFormReadMe(this);
        mReadMe->setWindowFlag(Qt::WindowStaysOnTopHint);
        mReadMe->show();
        mReadMe->repaint();
        settings.ReadMeAtStart = false;
        settings.Save();
    }
}

void TFormMain::closeEvent(QCloseEvent* event) {
    if (!mClosed)
        FormClose();
    event->accept();
}

void TFormMain::FormClose() {
    mClosed = true;
    SavePlacement();
    mShell->FormClose();
    if (TrayIcon)
        TrayIcon->hide();
}

void TFormMain::RestorePlacement() {
    const TFormGeometry g = TSettings::Instance().ReadFormGeometry("TFormMain");
    if (g.Left > 0)
        setGeometry(g.Left, g.Top, g.Width, g.Height);
    // Fully on a screen: the one the window's middle lies on, else the primary one.
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        QRect r = geometry();
        r.setWidth(std::min(r.width(), area.width()));
        r.setHeight(std::min(r.height(), area.height()));
        r.moveLeft(std::clamp(r.left(), area.left(), area.left() + area.width() - r.width()));
        r.moveTop(std::clamp(r.top(), area.top(), area.top() + area.height() - r.height()));
        setGeometry(r);
    }
    if (g.Left > 0 && g.Maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TFormMain::SavePlacement() {
    TFormGeometry g;
    g.Maximized = isMaximized();
    const QRect r = g.Maximized ? normalGeometry() : geometry();
    g.Left = r.left();
    g.Top = r.top();
    g.Width = r.width();
    g.Height = r.height();
    TSettings::Instance().WriteFormGeometry("TFormMain", g);
}

namespace {
// The height a panel needs to show all its rows without scrolling.
int PanelHeight(QWidget* panel, QScrollArea* box) {
    const QMargins m = panel->contentsMargins() + panel->layout()->contentsMargins();
    const int heading = panel->layout()->itemAt(0)->widget()->sizeHint().height();
    // A wrapping row (the forecast rule) needs as many lines as the panel's width asks.
    QWidget* content = box->widget();
    const int rows =
        content->hasHeightForWidth() ? content->heightForWidth(box->width()) : content->sizeHint().height();
    return rows + heading + m.top() + m.bottom() + 8;
}
} // namespace

void TFormMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!mArranged) {
        mArranged = true;
        ArrangePanels();
    }
}

void TFormMain::ArrangePanels() {
    // The console messages take what their two rows need; the columns get the rest.
    const int total = mRowsSplit->height();
    const int messages = std::min(PanelHeight(pnlConsoleMessages, sbConsoleMessages), total / 4);
    mRowsSplit->setSizes({messages, total - messages});
    const int columns = total - messages - mRowsSplit->handleWidth();
    // Column 1: the calculated values in full; the sensor panel scrolls its sub-panels
    // when the window is too low for all of them.
    const int calculated = std::min(PanelHeight(pnlCalculated, sbCalculated), columns / 2);
    mColumn1->setSizes({columns - calculated, calculated});
    // Column 2: the CWOP rows in full below the running averages.
    const int cwop = std::min(PanelHeight(pnlCwop, sbCwop), columns / 2);
    mColumn2->setSizes({columns - cwop, cwop});
}

// --- menus ----------------------------------------------------------------------------

void TFormMain::Exit1Click() {
    const bool hidden = isHidden();
    close();
    // A window hidden in the tray is not the "last window closed" Qt waits for.
    if (hidden)
        QCoreApplication::quit();
}

void TFormMain::mnuConnectClick() {
    mShell->mnuConnectClick();
    UpdateView();
}

void TFormMain::mnuComPortClick() {
    // New link settings take effect at the next connect, with a fresh station.
    if (ExecComDialog(this) && mShell->Station())
        mShell->ComSettingsChanged();
}

void TFormMain::mnuWeatherLinkClick() {
    ExecWeatherLinkDialog(this);
}

void TFormMain::mnuWundergroundClick() {
    ExecWundergroundDialog(this);
}

void TFormMain::mnuWebClick() {
    if (ExecWebDialog(this) && WebSettingsChanged)
        WebSettingsChanged();
}

void TFormMain::Preferences1Click() {
    ExecPreferencesDialog(this);
}

void TFormMain::mnuAlarmsClick() {
    ExecAlarmsDialog(this, *mShell);
}

void TFormMain::mnuNetworksClick() {
    ExecNetworksDialog(this, *mShell);
    UpdateView();
}

void TFormMain::mnuMqttClick() {
    ExecMqttDialog(this, *mShell);
    UpdateView();
}

void TFormMain::mnuAprsClick() {
    ExecAprsDialog(this, *mShell);
    UpdateView();
}

void TFormMain::mnuViewStationInfoClick() {
    if (TStation* station = mShell->Station())
        ExecStationInfoDialog(this, *station);
}

void TFormMain::mnuViewReceptionInfoClick() {
    ExecReceptionInfoDialog(this, mShell->PrevReception(), mShell->CurReception());
}

void TFormMain::ActivityLog1Click() {
    OpenActivityLog(this);
}

void TFormMain::mnuViewTrendsClick() {
    // One trends window: the history feeds a single view.
    if (!mTrends) {
        mTrends = new TFormTrends(mShell.get(), this);
        mTrends->setWindowFlag(Qt::Window);
    }
    mTrends->show();
    mTrends->raise();
    mTrends->activateWindow();
}

void TFormMain::SendAprs1Click() {
    mShell->SendAprsNow();
}

void TFormMain::mnuSettingsDownloadAprsServersClick() {
    mShell->DownloadServerListNow();
}

void TFormMain::mnuHelpReadmeClick() {
    if (mReadMe) {
        mReadMe->showNormal();
        mReadMe->raise();
        mReadMe->activateWindow();
        return;
    }
    mReadMe = new TFormReadMe(this);
    mReadMe->show();
}

void TFormMain::mnuHelpAboutClick() {
    TFormAbout about(this);
    about.exec();
}

void TFormMain::mnuHelpCHeckUpdatesClick() {
    TCheckUpdate::SetUrl(TCheckUpdate::DefaultUrl());
    TCheckUpdate::Check();
}

void TFormMain::mnuUSClick() {
    mShell->mnuUSClick();
    UnitsChanged();
}

void TFormMain::mnuMetricClick() {
    mShell->mnuMetricClick();
    UnitsChanged();
}

void TFormMain::UnitsChanged() {
    UpdateUnitChecks();
    RefreshDisplay(true);
    if (mTrends)
        mTrends->Rebuild();
}

void TFormMain::UpdateUnitChecks() {
    for (const TUnitItem& u : mUnitItems)
        u.Action->setChecked(UnitSetting(static_cast<TUnitKind>(u.Kind)) == u.Value);
}

void TFormMain::statMsgDblClick() {
    mShell->View().StatusMessage.clear();
    statMsg->clear();
}

// --- tray and minimise -------------------------------------------------------------

void TFormMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Only where there is a tray to come back from does minimising hide the window.
    if (isMinimized() && TrayIcon && QSystemTrayIcon::isSystemTrayAvailable())
        QMetaObject::invokeMethod(this, &TFormMain::AppEventsMinimize, Qt::QueuedConnection);
}

void TFormMain::AppEventsMinimize() {
    hide();
    pmnuMinimize->setEnabled(false);
    pmnuShow->setEnabled(true);
}

void TFormMain::AppEventsRestore() {
    showNormal();
    pmnuMinimize->setEnabled(true);
    pmnuShow->setEnabled(false);
    raise();
    activateWindow();
}

void TFormMain::pmnuMinimizeClick() {
    if (TrayIcon)
        AppEventsMinimize();
    else
        showMinimized();
}

void TFormMain::pmnuShowClick() {
    AppEventsRestore();
}

// --- collapse labels and the status message --------------------------------------

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        for (const auto& [label, click] : mCollapseHandlers)
            if (watched == label) {
                (this->*click)();
                return true;
            }
    }
    if (watched == statMsg && event->type() == QEvent::MouseButtonDblClick) {
        statMsgDblClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFormMain::TogglePanel(QLabel* label, QWidget* panel, QWidget* box) {
    if (label->text() != "+") {
        label->setText("+");
        box->hide();
        // The panel keeps only its heading; the splitter gives the room to its neighbour.
        panel->setMaximumHeight(panel->sizeHint().height());
    } else {
        label->setText("-");
        panel->setMaximumHeight(QWIDGETSIZE_MAX);
        box->show();
    }
}

void TFormMain::Label15Click() {
    TogglePanel(Label15, pnlConsoleMessages, sbConsoleMessages);
}
void TFormMain::Label3Click() {
    TogglePanel(Label3, pnlMeasured, sbMeasured);
}
void TFormMain::Label4Click() {
    TogglePanel(Label4, pnlCalculated, sbCalculated);
}
void TFormMain::Label9Click() {
    TogglePanel(Label9, pnlProcessed, sbProcessed);
}
void TFormMain::Label11Click() {
    TogglePanel(Label11, pnlCwop, sbCwop);
}
void TFormMain::Label5Click() {
    TogglePanel(Label5, pnlConsole, sbConsole);
}

// --- display --------------------------------------------------------------------------

void TFormMain::SetRow(int row, const std::string& text, int code, bool force) {
    mRows[static_cast<size_t>(row)]->SetValue(text, code, force);
}

void TFormMain::RefreshDisplay(bool force) {
    const TLoop* cur = mShell->CurLoop();
    if (!cur)
        return;
    lblDataTime->setText(QString::fromStdString(DataTimeText(cur->Time)));
    RefreshLiveValues(force);
    RefreshStatistics(force);
}

void TFormMain::RefreshLiveValues(bool force) {
    const TLoop* cur = mShell->CurLoop();
    if (!cur || pnlMeasured->isHidden())
        return;
    const TSettings& settings = TSettings::Instance();
    const bool magShown = TLiveDisplay::RowShown(rmWindDirMag, settings);
    if (Row(rmWindDirMag)->isHidden() == magShown)
        Row(rmWindDirMag)->setVisible(magShown);
    // A forced refresh (a unit change) rewrites the texts; it is no news, so each value
    // is compared with itself and no mark restarts.
    const TLoop* prior = force || !mShell->PriorLoop() ? cur : mShell->PriorLoop();
    TLiveDisplay::LiveValues(*cur, *prior, settings, force, mSink);
    // The console's LOOP2 figures, when asked for, beside the program's own.
    const bool loop2Shown = TLiveDisplay::RowShown(rvConsoleThsw, settings);
    for (int row = rvConsoleThsw; row <= rvConsoleRain24Hr; ++row)
        if (Row(row)->isHidden() == loop2Shown)
            Row(row)->setVisible(loop2Shown);
    if (const TStation* station = mShell->Station(); loop2Shown && station && station->Loop2())
        TLiveDisplay::Loop2Values(*station->Loop2(), settings, mSink);
}

void TFormMain::RefreshStatistics(bool force) {
    TStatsData stats;
    if (!mShell->StationStats(stats))
        return;
    TStatsData& prev = mShell->PrevStats();
    if (!pnlCwop->isHidden() && !pnlProcessed->isHidden()) {
        const TLoop* cur = mShell->CurLoop();
        const TLoop* prior = force ? cur : mShell->PriorLoop();
        TLiveDisplay::Statistics(stats, force ? stats : prev, cur, prior, TSettings::Instance(), force,
                                 mSink);
    }
    prev = stats;
}

void TFormMain::ShowStationModel() {
    TStation* station = mShell->Station();
    if (!station)
        return;
    lblStationCaption->show();
    const QString text = QString::fromStdString(StationText(station->Version));
    if (lblStation->text() != text)
        lblStation->setText(text);
}

void TFormMain::ShowReception() {
    mDisplay.Reception(mShell->PrevReception(), mShell->CurReception(), mSink);
}

void TFormMain::TickSensorRows() {
    // Every row fades, the sub-panels' and the console messages' too: a mark that
    // never fades would claim a change long after it happened.
    for (TSensorTextFrame* row : mRows)
        row->FadeTick();
}

void TFormMain::ClearSensorRows() {
    for (TSensorTextFrame* row : mRows)
        row->Clear();
    mDisplay.ResetReception();
}

void TFormMain::SecondTick() {
    TickSensorRows();
    const int64_t age = mShell->CurLoop() ? mShell->DataAgeSeconds() : -1;
    const QString ageText = QString::fromStdString(DataAgeText(age));
    if (statDataTime->text() != ageText)
        statDataTime->setText(ageText);
    const uint32_t rgb = age < 0 ? 0 : DataAgeRgb(age);
    // The colour is set only when it changes: a palette set anew costs a comparison
    // with the whole inherited palette every second.
    const bool filled = statDataTime->autoFillBackground();
    const bool sameColour =
        filled == (rgb != 0) &&
        (!filled || (statDataTime->palette().color(QPalette::Window).rgb() & 0xFFFFFF) == rgb);
    if (!sameColour && rgb == 0) {
        statDataTime->setAutoFillBackground(false);
        statDataTime->setPalette(QPalette());
    } else if (!sameColour) {
        statDataTime->setAutoFillBackground(true);
        QPalette p = statDataTime->palette();
        p.setColor(QPalette::Window, Rgb(rgb));
        p.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
        statDataTime->setPalette(p);
    }
    statTime->setText(QString::fromStdString(DateTimeText(TDateTimeUtils::Instance().NowLocal())));
    // The statistics move on between packets.
    if (age >= 0 && age % 5 == 0)
        RefreshStatistics(false);
}

void TFormMain::UpdateView() {
    const TShellView& v = mShell->View();
    const uint32_t lamps[4] = {LampRgb(v.ConnectionLamp), LampRgb(v.ReceiveLamp), LampRgb(v.AprsLamp),
                               LampRgb(v.MqttLamp)};
    QLabel* leds[4] = {ledConnection, ledRx, ledAprs, ledMqtt};
    for (int i = 0; i < 4; ++i)
        if (mLampRgb[i] != lamps[i]) {
            mLampRgb[i] = lamps[i];
            PaintLamp(leds[i], lamps[i]);
        }
    QString networks;
    for (const auto& [name, lamp] : v.NetworkLamps)
        networks += QStringLiteral("<span style=\"color:#%1\">&#9679;</span>&nbsp;%2&nbsp;&nbsp; ")
                        .arg(LampRgb(lamp), 6, 16, QLatin1Char('0'))
                        .arg(QString::fromStdString(name).toHtmlEscaped());
    if (lblNetworks && lblNetworks->text() != networks)
        lblNetworks->setText(networks);
    const QString caption = QString::fromStdString(v.ConnectCaption);
    if (mnuConnect->text() != caption)
        mnuConnect->setText(caption);
    const QString message = QString::fromStdString(v.StatusMessage);
    if (statMsg->text() != message)
        statMsg->setText(message);
    const QString title =
        QString::fromStdString(v.Caption.empty() ? TValueServer::Instance().ProductName : v.Caption);
    if (windowTitle() != title)
        setWindowTitle(title);
    const bool station = mShell->Station() != nullptr;
    mnuViewStationInfo->setEnabled(station);
    mnuViewReceptionInfo->setEnabled(station);
}

TFormReadMe* TFormMain::ReadMe() const {
    return mReadMe.data();
}
