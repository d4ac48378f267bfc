#include "frmMain.h"

#include "fraSensorText.h"
#include "frmAbout.h"
#include "frmReadMe.h"
#include "frmTrends.h"
#include "uDialogs.h"
#include "uLabelHolder.h"

#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uShell.h"
#include "uStation.h"
#include "uTimeUtils.h"
#include "uValueServer.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

// The designed place of the window, used until a placement has been saved.
constexpr QRect kDesignedGeometry(40, 40, 1280, 900);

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

QLabel* Lamp(QWidget* parent, QHBoxLayout* bar, const char* caption) {
    auto* lamp = new QLabel(parent);
    lamp->setFixedSize(14, 14);
    bar->addWidget(lamp);
    auto* text = new QLabel(caption, parent);
    bar->addWidget(text);
    bar->addSpacing(12);
    return lamp;
}

struct TUnitDef {
    const char* Name;
    const char* Caption;
    TUnitKind Kind;
    uint8_t Value;
};

const TUnitDef kUnitDefs[] = {
    {"mnuTempF", "Fahrenheit (°F)", TUnitKind::Temp, 0},
    {"mnuTempC", "Celsius (°C)", TUnitKind::Temp, 1},
    {"mnuWindMph", "Miles per Hour (mph)", TUnitKind::Wind, 0},
    {"mnuWindFps", "Feet per Second (fps)", TUnitKind::Wind, 1},
    {"mnuWindKmph", "Kilometers per Hour (km/h)", TUnitKind::Wind, 2},
    {"mnuWindMps", "Meters per Second (m/s)", TUnitKind::Wind, 3},
    {"mnuWindKts", "Knots (kts)", TUnitKind::Wind, 4},
    {"mnuWindDirDegrees", "Degrees (°)", TUnitKind::WindDir, 0},
    {"mnuWindDirText", "Text (N, NNE, NE, ...)", TUnitKind::WindDir, 1},
    {"mnuBaromIn", "Inches (in)", TUnitKind::Barometer, 0},
    {"mnuBaromMb", "Milibars (mb)", TUnitKind::Barometer, 1},
    {"mnuBaromHPa", "HectoPascals (hPa)", TUnitKind::Barometer, 2},
    {"mnuBaromMm", "Milimeters (mm)", TUnitKind::Barometer, 3},
    {"mnuRainIn", "Inches (in)", TUnitKind::Rain, 0},
    {"mnuRainMm", "Millimeters (mm)", TUnitKind::Rain, 1},
    {"mnuRainRateInph", "Inches per Hour (in/h)", TUnitKind::RainRate, 0},
    {"mnuRainRateInpm", "Inches per Minute (in/m)", TUnitKind::RainRate, 1},
    {"mnuRainRateMmph", "Millimeters per Hour (mm/h)", TUnitKind::RainRate, 2},
    {"mnuRainRateMmpm", "Millimeters per Minute (mm/m)", TUnitKind::RainRate, 3},
    {"mnuDistanceFt", "Feet (ft)", TUnitKind::Distance, 0},
    {"mnuDistanceM", "Meters (m)", TUnitKind::Distance, 1},
};

const char* const kUnitMenus[] = {"&Temperature", "&Wind Speed", "Wind &Direction", "&Barometer",
                                  "&Rain",        "Rain R&ate",  "Di&stance"};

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
    mShell.reset();
    TCheckUpdate::SetMessageBoxes(nullptr);
}

// --- building ---------------------------------------------------------------------

QWidget* TFormMain::BuildPanel(const char* caption, QLabel*& collapse, QScrollArea*& box,
                               void (TFormMain::*click)()) {
    auto* panel = new QFrame;
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    auto* heading = new QLabel(caption, panel);
    heading->setAutoFillBackground(true);
    QPalette hp = heading->palette();
    hp.setColor(QPalette::Window, QColor(0x2F, 0x4F, 0x7F));
    hp.setColor(QPalette::WindowText, Qt::white);
    heading->setPalette(hp);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setFixedHeight(20);
    heading->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(heading);

    // The collapse label sits over the blanks that open the heading's caption.
    collapse = new QLabel("-", heading);
    collapse->setFont(bold);
    collapse->setAlignment(Qt::AlignCenter);
    collapse->setGeometry(4, 2, 16, 16);
    collapse->setCursor(Qt::PointingHandCursor);
    QPalette cp = collapse->palette();
    cp.setColor(QPalette::WindowText, QColor(0xFF, 0xE0, 0x80));
    collapse->setPalette(cp);
    collapse->installEventFilter(this);
    mCollapseHandlers.emplace_back(collapse, click);

    box = new QScrollArea(panel);
    box->setWidgetResizable(true);
    box->setFrameStyle(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(2, 2, 2, 2);
    rows->setSpacing(0);
    box->setWidget(content);
    layout->addWidget(box, 1);
    return panel;
}

void TFormMain::AddRows(QWidget* content, TDisplayPanel panel) {
    auto* layout = static_cast<QVBoxLayout*>(content->layout());
    for (int row = 0; row < kDisplayRowCount; ++row) {
        const TDisplayRowDef& def = DisplayRowDef(row);
        if (def.Panel != panel)
            continue;
        auto* frame = new TSensorTextFrame(def.Caption, content);
        frame->setObjectName(def.Name);
        layout->addWidget(frame);
        mRows[static_cast<size_t>(row)] = frame;
    }
}

void TFormMain::BuildLayout() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(4, 4, 4, 2);
    outer->setSpacing(4);

    // Top bar: lamps, station, data time.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    ledConnection = Lamp(central, bar, "Connection");
    ledRx = Lamp(central, bar, "Receive");
    ledAprs = Lamp(central, bar, "APRS");
    ledMqtt = Lamp(central, bar, "MQTT");
    bar->addSpacing(12);
    lblStationCaption = new QLabel("Station:", central);
    lblStationCaption->hide();
    lblStation = new QLabel(central);
    QFont bold = lblStation->font();
    bold.setBold(true);
    lblStation->setFont(bold);
    bar->addWidget(lblStationCaption);
    bar->addWidget(lblStation);
    bar->addStretch(1);
    lblDataTime = new QLabel("(no data received)", central);
    bar->addWidget(new TLabelHolder(lblDataTime, central));
    outer->addLayout(bar);

    auto panelOf = [](QScrollArea* box) { return box->widget(); };

    // Console Messages across the width.
    pnlConsoleMessages =
        BuildPanel("     Console Messages", Label15, sbConsoleMessages, &TFormMain::Label15Click);
    AddRows(panelOf(sbConsoleMessages), TDisplayPanel::ConsoleMessages);
    Row(rvForecastRule)->SetWrap(true);
    for (int r : {rvForecastIcon, rvForecastRule})
        Row(r)->lblLive->setMinimumWidth(300);
    static_cast<QVBoxLayout*>(panelOf(sbConsoleMessages)->layout())->addStretch(1);

    // Column 1.
    pnlMeasured = BuildPanel("     Live Sensor Data", Label3, sbMeasured, &TFormMain::Label3Click);
    QWidget* measured = panelOf(sbMeasured);
    AddRows(measured, TDisplayPanel::Measured);
    auto sub = [&](QWidget*& pnl, TDisplayPanel kind, const char* name) {
        pnl = new QWidget(measured);
        pnl->setObjectName(name);
        auto* l = new QVBoxLayout(pnl);
        l->setContentsMargins(0, 3, 0, 0);
        l->setSpacing(0);
        AddRows(pnl, kind);
        static_cast<QVBoxLayout*>(measured->layout())->addWidget(pnl);
    };
    sub(pnlExtraTemps, TDisplayPanel::ExtraTemps, "pnlExtraTemps");
    sub(pnlExtraHums, TDisplayPanel::ExtraHums, "pnlExtraHums");
    sub(pnlSoilTemps, TDisplayPanel::SoilTemps, "pnlSoilTemps");
    sub(pnlLeafTemps, TDisplayPanel::LeafTemps, "pnlLeafTemps");
    sub(pnlSoilMoisture, TDisplayPanel::SoilMoisture, "pnlSoilMoisture");
    sub(pnlLeafWetness, TDisplayPanel::LeafWetness, "pnlLeafWetness");
    static_cast<QVBoxLayout*>(measured->layout())->addStretch(1);

    pnlCalculated = BuildPanel("     Live Calculated Data", Label4, sbCalculated, &TFormMain::Label4Click);
    AddRows(panelOf(sbCalculated), TDisplayPanel::Calculated);
    static_cast<QVBoxLayout*>(panelOf(sbCalculated)->layout())->addStretch(1);

    // Column 2.
    pnlProcessed = BuildPanel("    Running Averages", Label9, sbProcessed, &TFormMain::Label9Click);
    AddRows(panelOf(sbProcessed), TDisplayPanel::Processed);
    static_cast<QVBoxLayout*>(panelOf(sbProcessed)->layout())->addStretch(1);
    pnlCwop = BuildPanel("     APRS/CWOP Data", Label11, sbCwop, &TFormMain::Label11Click);
    AddRows(panelOf(sbCwop), TDisplayPanel::Cwop);
    static_cast<QVBoxLayout*>(panelOf(sbCwop)->layout())->addStretch(1);

    // Column 3.
    pnlConsole = BuildPanel("     Live Console Data", Label5, sbConsole, &TFormMain::Label5Click);
    AddRows(panelOf(sbConsole), TDisplayPanel::Console);
    static_cast<QVBoxLayout*>(panelOf(sbConsole)->layout())->addStretch(1);

    const TSettings& settings = TSettings::Instance();
    for (int row = 0; row < kDisplayRowCount; ++row)
        Row(row)->setVisible(TLiveDisplay::RowShown(row, settings));

    auto* column1 = mColumn1 = new QSplitter(Qt::Vertical);
    column1->addWidget(pnlMeasured);
    column1->addWidget(pnlCalculated);
    auto* column2 = mColumn2 = new QSplitter(Qt::Vertical);
    column2->addWidget(pnlProcessed);
    column2->addWidget(pnlCwop);
    auto* columns = new QSplitter(Qt::Horizontal);
    columns->addWidget(column1);
    columns->addWidget(column2);
    columns->addWidget(pnlConsole);
    for (QSplitter* s : {column1, column2, columns})
        s->setChildrenCollapsible(false);
    column1->setStretchFactor(0, 5);
    column1->setStretchFactor(1, 1);
    column2->setStretchFactor(0, 2);
    column2->setStretchFactor(1, 1);

    auto* rowsSplit = mRowsSplit = new QSplitter(Qt::Vertical);
    rowsSplit->addWidget(pnlConsoleMessages);
    rowsSplit->addWidget(columns);
    rowsSplit->setChildrenCollapsible(false);
    rowsSplit->setStretchFactor(0, 0);
    rowsSplit->setStretchFactor(1, 1);
    outer->addWidget(rowsSplit, 1);
    setCentralWidget(central);

    // Status bar: clock, data age, message.
    statTime = new QLabel(this);
    statTime->setMinimumWidth(170);
    statDataTime = new QLabel(this);
    statDataTime->setMinimumWidth(230);
    statDataTime->setContentsMargins(6, 0, 6, 0);
    statMsg = new QLabel(this);
    statMsg->installEventFilter(this);
    // The clock and the data age change every second: held, they repaint themselves
    // without laying out the window again.
    statusBar()->addWidget(new TLabelHolder(statTime, this));
    statusBar()->addWidget(new TLabelHolder(statDataTime, this));
    statusBar()->addWidget(statMsg, 1);

    setGeometry(kDesignedGeometry);
}

void TFormMain::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    mnuConnect = file->addAction("Connect", this, &TFormMain::mnuConnectClick);
    file->addAction("Send CWOP Now", this, &TFormMain::SendAprs1Click);
    file->addSeparator();
    file->addAction("E&xit", this, &TFormMain::Exit1Click);

    QMenu* settings = menuBar()->addMenu("&Settings");
    mnuComPort = settings->addAction("Console Com...", this, &TFormMain::mnuComPortClick);
    mnuWeatherLink = settings->addAction("WeatherLink...", this, &TFormMain::mnuWeatherLinkClick);
    mnuWunderground = settings->addAction("Wunderground...", this, &TFormMain::mnuWundergroundClick);
    mnuAprs = settings->addAction("CWOP/APRS...", this, &TFormMain::mnuAprsClick);
    mnuMqtt = settings->addAction("MQTT...", this, &TFormMain::mnuMqttClick);
    settings->addAction("Web Page...", this, &TFormMain::mnuWebClick);
    Preferences1 = settings->addAction("Preferences...", this, &TFormMain::Preferences1Click);
    // The sensor-ignoring dialog has no behaviour yet: its item is shown disabled; the
    // observation logging item stays out of sight altogether.
    settings->addAction("Ignore Sensors...")->setEnabled(false);
    settings->addAction("Observation Logging...")->setVisible(false);
    settings->addSeparator();
    settings->addAction("Download CWOP Server List", this, &TFormMain::mnuSettingsDownloadAprsServersClick);

    QMenu* view = menuBar()->addMenu("&View");
    mnuViewStationInfo = view->addAction("Station Info...", this, &TFormMain::mnuViewStationInfoClick);
    mnuViewReceptionInfo = view->addAction("Reception Info...", this, &TFormMain::mnuViewReceptionInfoClick);
    view->addSeparator();
    ActivityLog1 = view->addAction("Activity Log...", this, &TFormMain::ActivityLog1Click);
    mnuViewTrends = view->addAction("Trends...", this, &TFormMain::mnuViewTrendsClick);
    mnuViewStationInfo->setEnabled(false);
    mnuViewReceptionInfo->setEnabled(false);

    QMenu* units = menuBar()->addMenu("&Units");
    for (int k = 0; k < 7; ++k) {
        QMenu* sub = units->addMenu(kUnitMenus[k]);
        auto* group = new QActionGroup(sub);
        for (const TUnitDef& d : kUnitDefs) {
            if (static_cast<int>(d.Kind) != k)
                continue;
            QAction* a = sub->addAction(QString::fromUtf8(d.Caption));
            a->setObjectName(d.Name);
            a->setCheckable(true);
            group->addAction(a);
            const TUnitKind kind = d.Kind;
            const uint8_t value = d.Value;
            connect(a, &QAction::triggered, this, [this, kind, value] {
                mShell->mnuClickChecked(kind, value);
                UnitsChanged();
            });
            mUnitItems.push_back({d.Name, a, static_cast<int>(d.Kind), d.Value});
        }
    }
    units->addSeparator();
    units->addAction(QString::fromUtf8("US (°F, mph, in, in, in/m, ft)"), this, &TFormMain::mnuUSClick);
    units->addAction(QString::fromUtf8("Metric (°C, km/h, hPa, mm, mm/m, m)"), this,
                     &TFormMain::mnuMetricClick);

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction("ReadMe", this, &TFormMain::mnuHelpReadmeClick);
    help->addAction("Check for Updates...", this, &TFormMain::mnuHelpCHeckUpdatesClick);
    help->addSeparator();
    help->addAction("About Brevio...", this, &TFormMain::mnuHelpAboutClick);
}

void TFormMain::BuildTray() {
    auto* menu = new QMenu(this);
    pmnuShow = menu->addAction("Show Brevio Window", this, &TFormMain::pmnuShowClick);
    pmnuMinimize = menu->addAction("Minimize To Tray", this, &TFormMain::pmnuMinimizeClick);
    menu->addSeparator();
    menu->addAction("Exit", this, &TFormMain::Exit1Click);
    pmnuShow->setEnabled(false);
    // Without a notification area there is nowhere to put the icon: minimising then
    // minimises normally.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    TrayIcon = new QSystemTrayIcon(QIcon(":/brevio/brevio.png"), this);
    TrayIcon->setToolTip(windowTitle());
    TrayIcon->setContextMenu(menu);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            pmnuShowClick();
    });
    TrayIcon->show();
}

QAction* TFormMain::UnitItem(const char* name) const {
    for (const TUnitItem& u : mUnitItems)
        if (std::string_view(u.Name) == name)
            return u.Action;
    return nullptr;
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
