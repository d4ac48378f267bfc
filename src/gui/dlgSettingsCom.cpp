#include "dlgSettingsCom.h"

#include "dlgSupport.h"
#include "uSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>

using namespace dlg;

TPortListStyle TDlgSettingsCom::PlatformPortStyle() {
#ifdef Q_OS_WIN
    return TPortListStyle::ComNames;
#else
    return TPortListStyle::Devices;
#endif
}

std::vector<std::string> TDlgSettingsCom::SystemSerialDevices() {
    std::vector<std::string> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        devices.push_back(S(info.systemLocation()));
    return devices;
}

TDlgSettingsCom::TDlgSettingsCom(QWidget* parent, TSettings& settings, TPortListStyle style,
                                 const std::vector<std::string>& devices)
    : QDialog(parent), mSettings(settings) {
    setObjectName(QStringLiteral("DlgSettingsCom"));
    auto* top = new QVBoxLayout(this);
    auto* note = Note(this, "Communication changes take effect next time you connect.");
    note->setObjectName(QStringLiteral("lblNote"));
    QFont bold = note->font();
    bold.setBold(true);
    note->setFont(bold);
    top->addWidget(note);
    chkAutoConnect = CheckBox(this, "chkAutoConnect", "Connect at startup");
    top->addWidget(chkAutoConnect);

    // Serial interface.
    auto* serial = new QGroupBox(this);
    auto* serialGrid = new QGridLayout(serial);
    rbSerial = new QRadioButton(QStringLiteral("Serial Interface"), serial);
    rbSerial->setObjectName(QStringLiteral("rbSerial"));
    serialGrid->addWidget(rbSerial, 0, 0, 1, 2);
    cboPort = new QComboBox(serial);
    cboPort->setObjectName(QStringLiteral("cboPort"));
    cboPort->setMinimumWidth(180);
    auto* portLabel = Note(serial, "Port");
    portLabel->setBuddy(cboPort);
    serialGrid->addWidget(portLabel, 1, 0);
    serialGrid->addWidget(cboPort, 1, 1);
    cboBaud = ListBox(serial, "cboBaud", BaudItems());
    auto* baudLabel = Note(serial, "Baud Rate");
    baudLabel->setBuddy(cboBaud);
    serialGrid->addWidget(baudLabel, 2, 0);
    serialGrid->addWidget(cboBaud, 2, 1);
    auto* usb = new QGroupBox(QStringLiteral("USB"), serial);
    auto* usbBox = new QVBoxLayout(usb);
    chkUsbFix = CheckBox(usb, "chkUsbFix", "Let Brevio restart the Davis USB data logger");
    usbBox->addWidget(chkUsbFix);
    auto* usbNote =
        Note(usb,
             "Only use this if Brevio connects DIRECTLY to a USB data logger. Brevio will restart "
             "the Davis USB device if it stops responding.",
             true);
    usbNote->setFixedWidth(380);
    usbBox->addWidget(usbNote);
    serialGrid->addWidget(usb, 3, 0, 1, 2);
    top->addWidget(serial);

    // TCP/IP interface.
    auto* tcp = new QGroupBox(this);
    auto* tcpGrid = new QGridLayout(tcp);
    rbTcp = new QRadioButton(QStringLiteral("TCP/IP Interface"), tcp);
    rbTcp->setObjectName(QStringLiteral("rbTcp"));
    tcpGrid->addWidget(rbTcp, 0, 0, 1, 3);
    edTcpAddress = Edit(tcp, "edTcpAddress");
    auto* addressLabel = Note(tcp, "Address");
    addressLabel->setBuddy(edTcpAddress);
    tcpGrid->addWidget(addressLabel, 1, 0);
    tcpGrid->addWidget(edTcpAddress, 1, 1, 1, 2);
    edTcpPort = Edit(tcp, "edTcpPort");
    edTcpPort->setMaximumWidth(80);
    auto* tcpPortLabel = Note(tcp, "Port");
    tcpPortLabel->setBuddy(edTcpPort);
    tcpGrid->addWidget(tcpPortLabel, 2, 0);
    tcpGrid->addWidget(edTcpPort, 2, 1);
    chkReleaseIP = CheckBox(tcp, "chkReleaseIP", "Release once per minute (for IP data logger)");
    tcpGrid->addWidget(chkReleaseIP, 3, 0, 1, 3);
    edExtraTime = Edit(tcp, "edExtraTime");
    edExtraTime->setMaximumWidth(80);
    auto* extraLabel = Note(tcp, "Extra Time");
    extraLabel->setBuddy(edExtraTime);
    tcpGrid->addWidget(extraLabel, 4, 0);
    tcpGrid->addWidget(edExtraTime, 4, 1);
    tcpGrid->addWidget(Note(tcp, "(milliseconds)"), 4, 2);
    tcpGrid->addWidget(Note(tcp, "(useful if connecting over slow network)"), 5, 1, 1, 2);
    top->addWidget(tcp);

    auto* interfaces = new QButtonGroup(this);
    interfaces->addButton(rbSerial);
    interfaces->addButton(rbTcp);

    // What is asked of the console.
    auto* console = new QGroupBox(QStringLiteral("Console"), this);
    auto* consoleGrid = new QGridLayout(console);
    cboBarometerUpdates = new QComboBox(console);
    cboBarometerUpdates->setObjectName(QStringLiteral("cboBarometerUpdates"));
    for (const TDialogItem& item : BarometerUpdatesItems())
        cboBarometerUpdates->addItem(QString::fromUtf8(item.Text));
    cboBarometerUpdates->setEditable(true);
    cboBarometerUpdates->setInsertPolicy(QComboBox::NoInsert);
    mBarometerLabel = Note(console, "Force Barometer Updates");
    mBarometerLabel->setBuddy(cboBarometerUpdates);
    consoleGrid->addWidget(mBarometerLabel, 0, 0);
    consoleGrid->addWidget(cboBarometerUpdates, 0, 1);
    chkFastLoop = CheckBox(console, "chkFastLoop", "Fast Sensor Updates (when used with Proxivane)");
    consoleGrid->addWidget(chkFastLoop, 1, 0, 1, 2);
    cboSyncTime = new QComboBox(console);
    cboSyncTime->setObjectName(QStringLiteral("cboSyncTime"));
    for (const std::string& item : SyncTimeItems())
        cboSyncTime->addItem(Q(item));
    cboSyncTime->setEditable(true);
    cboSyncTime->setInsertPolicy(QComboBox::NoInsert);
    auto* syncLabel = Note(console, "Sync Console Time to PC");
    syncLabel->setBuddy(cboSyncTime);
    consoleGrid->addWidget(syncLabel, 2, 0);
    consoleGrid->addWidget(cboSyncTime, 2, 1);
    chkLoop2 =
        CheckBox(console, "chkLoop2", "Also the console's own figures (LOOP2, firmware 1.90 and later)");
    consoleGrid->addWidget(chkLoop2, 4, 0, 1, 2);
    chkListenOnly = CheckBox(console, "chkListenOnly", "Listen only");
    chkListenOnly->setVisible(false);
    consoleGrid->addWidget(chkListenOnly, 3, 0, 1, 2);
    connect(chkListenOnly, &QCheckBox::toggled, this, &TDlgSettingsCom::chkListenOnlyClick);
    top->addWidget(console);

    top->addLayout(OkCancelButtons(this));
    SetUpDialog(this, "Console Com Settings");

    mFilled = FillCom(mSettings, style, devices);
    const TComForm& f = mFilled;
    chkAutoConnect->setChecked(f.AutoConnect);
    rbSerial->setChecked(f.Serial);
    rbTcp->setChecked(f.Tcp);
    for (const std::string& port : f.PortItems)
        cboPort->addItem(Q(port));
    if (f.PortStyle == TPortListStyle::Devices) {
        // A device path can be typed; the list never adds what is typed to itself.
        cboPort->setEditable(true);
        cboPort->setInsertPolicy(QComboBox::NoInsert);
    }
    cboPort->setCurrentIndex(f.Port);
    cboBaud->setCurrentIndex(f.Baud);
    chkUsbFix->setChecked(f.UsbFix);
    edTcpAddress->setText(Q(f.TcpAddress));
    edTcpPort->setText(Q(f.TcpPort));
    chkReleaseIP->setChecked(f.ReleaseIp);
    edExtraTime->setText(Q(f.ExtraTime));
    cboBarometerUpdates->setCurrentIndex(f.BarometerUpdates);
    chkFastLoop->setChecked(f.FastLoop);
    cboSyncTime->setCurrentIndex(f.SyncTime);
    chkLoop2->setChecked(f.Loop2);
}

void TDlgSettingsCom::chkListenOnlyClick(bool checked) {
    for (QWidget* w : {static_cast<QWidget*>(cboBarometerUpdates), static_cast<QWidget*>(mBarometerLabel),
                       static_cast<QWidget*>(chkFastLoop), static_cast<QWidget*>(cboSyncTime)})
        w->setEnabled(!checked);
}

TComForm TDlgSettingsCom::Form() const {
    TComForm f = mFilled;
    f.AutoConnect = chkAutoConnect->isChecked();
    f.Serial = rbSerial->isChecked();
    f.Tcp = rbTcp->isChecked();
    f.Port = cboPort->currentIndex();
    f.PortText = cboPort->isEditable() ? S(cboPort->currentText()) : std::string();
    f.Baud = cboBaud->currentIndex();
    f.UsbFix = chkUsbFix->isChecked();
    f.TcpAddress = S(edTcpAddress->text());
    f.TcpPort = S(edTcpPort->text());
    f.ReleaseIp = chkReleaseIP->isChecked();
    f.ExtraTime = S(edExtraTime->text());
    // Typed text that names no item counts as no selection.
    f.BarometerUpdates = ShownItem(cboBarometerUpdates);
    f.FastLoop = chkFastLoop->isChecked();
    f.SyncTime = ShownItem(cboSyncTime);
    f.Loop2 = chkLoop2->isChecked();
    return f;
}

void TDlgSettingsCom::accept() {
    const TComForm f = Form();
    const std::string problem = CheckCom(f);
    if (!problem.empty()) {
        QMessageBox::warning(this, windowTitle(), Q(problem));
        return;
    }
    StoreCom(f, mSettings);
    mSettings.Save();
    QDialog::accept();
}
