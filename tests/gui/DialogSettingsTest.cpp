// The five settings dialogs as real widgets: what they show, what "Ok" saves,
// and that "Cancel" or closing leaves the file and the settings as they were.
#include "DialogTestSupport.h"

#include "dlgPreferences.h"
#include "dlgSettingsAlarms.h"
#include "dlgSettingsAprs.h"
#include "dlgSettingsCom.h"
#include "dlgSettingsMqtt.h"
#include "dlgSettingsNetworks.h"
#include "dlgSettingsWL.h"
#include "dlgSettingsWeb.h"
#include "dlgSettingsWunderground.h"
#include "uDataFolder.h"
#include "uDialogs.h"
#include "uShell.h"
#include "uValueServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

#include <filesystem>

namespace {
// Changes every control it can find of the dialog, so that a dialog that leaked any
// of them into the settings would show it.
void TouchEverything(QDialog& d) {
    for (QCheckBox* c : d.findChildren<QCheckBox*>())
        c->setChecked(!c->isChecked());
    for (QLineEdit* e : d.findChildren<QLineEdit*>())
        if (!qobject_cast<QSpinBox*>(e->parentWidget()) && !qobject_cast<QComboBox*>(e->parentWidget()))
            e->setText(QStringLiteral("42"));
    for (QComboBox* b : d.findChildren<QComboBox*>())
        b->setCurrentIndex(b->count() - 1);
    for (QSpinBox* s : d.findChildren<QSpinBox*>())
        s->setValue(s->minimum() + 1);
    for (QRadioButton* r : d.findChildren<QRadioButton*>())
        if (!r->isChecked())
            r->setChecked(true);
}

struct TDialogCase {
    const char* Name;
    std::function<std::unique_ptr<QDialog>(TSettings&)> Make;
};

std::vector<TDialogCase> AllSettingsDialogs() {
    return {
        {"preferences", [](TSettings& s) { return std::make_unique<TDlgPreferences>(nullptr, s); }},
        {"com",
         [](TSettings& s) {
             return std::make_unique<TDlgSettingsCom>(nullptr, s, TPortListStyle::Devices,
                                                      std::vector<std::string>{"/dev/ttyUSB0"});
         }},
        {"weatherlink", [](TSettings& s) { return std::make_unique<TDlgSettingsWL>(nullptr, s); }},
        {"aprs", [](TSettings& s) { return std::make_unique<TdlgSettingsAprs>(nullptr, s); }},
        {"wunderground", [](TSettings& s) { return std::make_unique<TDlgSettingsWunderground>(nullptr, s); }},
        {"mqtt", [](TSettings& s) { return std::make_unique<TDlgSettingsMqtt>(nullptr, s); }},
        {"web", [](TSettings& s) { return std::make_unique<TDlgSettingsWeb>(nullptr, s); }},
        {"alarms", [](TSettings& s) { return std::make_unique<TDlgSettingsAlarms>(nullptr, s); }},
        {"networks", [](TSettings& s) { return std::make_unique<TDlgSettingsNetworks>(nullptr, s); }},
    };
}
} // namespace

TEST_F(DialogTest, CancelAndClosingChangeNothingAndOkSavesOnce) {
    for (const TDialogCase& c : AllSettingsDialogs()) {
        for (const char* how : {"Cancel", "close"}) {
            const std::string before = IniText();
            TFileWrites writes(dir.string(), "Tolvane.ini");
            auto d = c.Make(*settings);
            d->show();
            TouchEverything(*d);
            if (std::string(how) == "Cancel")
                Child<QPushButton>(d.get(), "btnCancel")->click();
            else
                d->close();
            EXPECT_EQ(d->result(), QDialog::Rejected) << c.Name;
            if (writes.Count() >= 0) { // -1: no way to watch the folder here
                EXPECT_EQ(writes.Count(), 0) << c.Name << " " << how;
            }
            EXPECT_EQ(IniText(), before) << c.Name << " " << how;
            // Nothing in memory either: a fresh dialog shows what one on the file shows.
            auto again = c.Make(*settings);
            const auto onFile = Reloaded();
            auto fromFile = c.Make(*onFile);
            for (QCheckBox* box : again->findChildren<QCheckBox*>())
                EXPECT_EQ(box->isChecked(),
                          Child<QCheckBox>(fromFile.get(), qPrintable(box->objectName()))->isChecked())
                    << c.Name << " " << box->objectName().toStdString();
        }
        // "Ok" writes the file once, with what the dialog showed.
        TFileWrites writes(dir.string(), "Tolvane.ini");
        auto d = c.Make(*settings);
        d->show();
        TouchEverything(*d);
        Child<QPushButton>(d.get(), "btnOk")->click();
        EXPECT_EQ(d->result(), QDialog::Accepted) << c.Name;
        if (writes.Count() >= 0) {
            EXPECT_EQ(writes.Count(), 1) << c.Name;
        }
        const auto onFile = Reloaded();
        auto reloaded = c.Make(*onFile);
        for (QCheckBox* box : d->findChildren<QCheckBox*>()) {
            if (box->objectName() == "chkListenOnly")
                continue; // stores nothing
            EXPECT_EQ(box->isChecked(),
                      Child<QCheckBox>(reloaded.get(), qPrintable(box->objectName()))->isChecked())
                << c.Name << " " << box->objectName().toStdString();
        }
    }
    EXPECT_FALSE(log.Has("cannot be saved")) << log.Dump();
}

TEST_F(DialogTest, PreferencesKeepAnUnlistedCsvFrequencyAndClampTheDeclination) {
    settings->CsvFrequency = 7000;
    settings->Declination = 10;
    settings->Save();
    TDlgPreferences d(nullptr, *settings);
    EXPECT_EQ(d.windowTitle(), "Preference Settings");
    EXPECT_EQ(d.cboCsvFrequency->currentIndex(), -1);
    EXPECT_EQ(d.cboCsvFrequency->count(), 7);
    EXPECT_FALSE(d.chkLogArchive->isEnabled());
    EXPECT_EQ(d.edDeclination->text(), "10");
    d.edDeclination->setText("-181");
    d.accept();
    const auto r = Reloaded();
    EXPECT_EQ(r->CsvFrequency, 7000);
    EXPECT_EQ(r->Declination, 0);
}

TEST_F(DialogTest, ComDialogKeepsAnUnlistedPortAndStoresTypedText) {
    settings->ComPort = "com3";
    settings->SyncTime = 1;
    settings->TcpExtraTime = 40;
    settings->Save();
    {
        // Windows: COM1..COM20, exact names; com3 selects nothing and stays.
        TDlgSettingsCom d(nullptr, *settings, TPortListStyle::ComNames, {});
        EXPECT_EQ(d.windowTitle(), "Console Com Settings");
        EXPECT_NE(d.findChild<QLabel*>("lblNote"), nullptr);
        EXPECT_EQ(d.findChild<QLabel*>("lblNote")->text(),
                  "Communication changes take effect next time you connect.");
        EXPECT_EQ(d.cboPort->count(), 20);
        EXPECT_FALSE(d.cboPort->isEditable());
        EXPECT_EQ(d.cboPort->currentIndex(), -1);
        EXPECT_EQ(d.cboSyncTime->currentText(), "Keep console matched to PC");
        // Typing into the sync box and into the extra time.
        d.cboSyncTime->setFocus();
        d.cboSyncTime->lineEdit()->selectAll();
        QTest::keyClicks(d.cboSyncTime->lineEdit(), "whenever");
        d.edExtraTime->setText("abc");
        d.accept();
        EXPECT_EQ(settings->ComPort, "com3");
        EXPECT_EQ(settings->SyncTime, 255);
        EXPECT_EQ(settings->TcpExtraTime, 0);
        EXPECT_EQ(
            log.Count(TDiagnosticLevel::Warning, "Error converting Extra Time (abc is not a valid integer)"),
            1);
    }
    {
        // Elsewhere: the system's devices plus the setting; a typed path is taken as typed.
        TDlgSettingsCom d(nullptr, *settings, TPortListStyle::Devices, {"/dev/ttyS0", "/dev/ttyUSB0"});
        EXPECT_TRUE(d.cboPort->isEditable());
        ASSERT_EQ(d.cboPort->count(), 3);
        EXPECT_EQ(d.cboPort->currentText(), "com3");
        d.cboPort->lineEdit()->selectAll();
        QTest::keyClicks(d.cboPort->lineEdit(), "/dev/ttyACM0");
        d.accept();
        EXPECT_EQ(Reloaded()->ComPort, "/dev/ttyACM0");
        EXPECT_EQ(d.cboPort->count(), 3) << "typing adds nothing to the list";
    }
}

TEST_F(DialogTest, ComListenOnlyDisablesWhatListeningCannotDo) {
    TDlgSettingsCom d(nullptr, *settings, TPortListStyle::ComNames, {});
    d.show();
    EXPECT_FALSE(d.chkListenOnly->isVisible());
    d.chkListenOnly->setChecked(true);
    EXPECT_FALSE(d.cboBarometerUpdates->isEnabled());
    EXPECT_FALSE(d.chkFastLoop->isEnabled());
    EXPECT_FALSE(d.cboSyncTime->isEnabled());
    d.chkListenOnly->setChecked(false);
    EXPECT_TRUE(d.cboBarometerUpdates->isEnabled());
    EXPECT_TRUE(d.cboSyncTime->isEnabled());
}

TEST_F(DialogTest, WeatherLinkBrowseStartsInTheSettingsFolderAndStoresTheArchiveFolder) {
    std::filesystem::create_directories(dir / "wl");
    settings->WLLocation = (dir / "wl" / "WeatherLink.exe").string();
    settings->WLDataLocation = "/no/such/folder/";
    settings->WLFrequency = 2000;
    TDlgSettingsWL d(nullptr, *settings);
    EXPECT_EQ(d.cboWLFrequency->currentText(), "Never");
    std::vector<std::pair<QString, QString>> asked;
    QString answer;
    d.SetFileChooser([&](const QString& folder, const QString& filter) {
        asked.emplace_back(folder, filter);
        return answer;
    });
    answer = "/opt/wl/WeatherLink.exe";
    d.btnWLLocation->click();
    answer = "/srv/wx/archive/2026-05.wlk";
    d.btnWLDataLocation->click();
    answer.clear(); // cancelled: the field stays
    d.btnWLDataLocation->click();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].first.toStdString(), (dir / "wl").string());
    EXPECT_TRUE(asked[0].second.contains("*.exe"));
    EXPECT_TRUE(asked[1].second.contains("*.wlk"));
    EXPECT_EQ(d.edWLLocation->text(), "/opt/wl/WeatherLink.exe");
    EXPECT_EQ(d.edWLDataLocation->text(), "/srv/wx/archive/");
    d.accept();
    const auto r = Reloaded();
    EXPECT_EQ(r->WLFrequency, 0);
    EXPECT_EQ(r->WLDataLocation, "/srv/wx/archive/");
}

TEST_F(DialogTest, SecretsAreMaskedUpperCaseAndNeverWrittenInClear) {
    settings->AprsUseHamServers = false;
    settings->Save();
    TdlgSettingsAprs aprs(nullptr, *settings);
    EXPECT_EQ(aprs.windowTitle(), "CWOP/APRS Settings");
    EXPECT_EQ(aprs.edPasscode->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(aprs.edPasscode->isEnabled());
    aprs.chkUseHamServers->setChecked(true);
    EXPECT_TRUE(aprs.edPasscode->isEnabled());
    aprs.edPasscode->clear();
    QTest::keyClicks(aprs.edPasscode, "ab1234");
    aprs.edCallsign->clear();
    QTest::keyClicks(aprs.edCallsign, "cw0001");
    aprs.accept();

    TDlgSettingsWunderground wu(nullptr, *settings);
    EXPECT_EQ(wu.edPassword->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(wu.chkMetar->isVisibleTo(&wu));
    EXPECT_FALSE(wu.chkClouds->isEnabled());
    wu.edPassword->clear();
    QTest::keyClicks(wu.edPassword, "hunter2x");
    wu.accept();

    const std::string ini = IniText();
    EXPECT_EQ(ini.find("AB1234"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("HUNTER2X"), std::string::npos) << ini;
    EXPECT_NE(ini.find("CW0001"), std::string::npos);
    const auto r = Reloaded();
    EXPECT_EQ(r->AprsPasscode, "AB1234");
    EXPECT_EQ(r->WunderPassword, "HUNTER2X");
    EXPECT_FALSE(log.Has("AB1234") || log.Has("HUNTER2X")) << log.Dump();
}

// The web page dialog: the address beyond loopback is warned about, a wrong port
// keeps the dialog open, and "Ok" stores what was typed.
TEST_F(DialogTest, WebPageDialogWarnsBeyondLoopbackAndRefusesAWrongPort) {
    TDlgSettingsWeb d(nullptr, *settings);
    d.show();
    EXPECT_TRUE(d.chkWebEnabled->isChecked());
    EXPECT_EQ(d.edAddress->text(), "127.0.0.1");
    EXPECT_EQ(d.edPort->text(), "8088");
    EXPECT_FALSE(d.lblWarning->isVisible());
    EXPECT_TRUE(d.lblAddress->text().contains("http://127.0.0.1:8088/"));
    d.edAddress->setText("0.0.0.0");
    EXPECT_TRUE(d.lblWarning->isVisible());
    d.edPort->setText("70000");
    EXPECT_TRUE(d.lblAddress->text().contains("1 to 65535"));
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    d.accept();
    EXPECT_TRUE(d.isVisible()) << "a wrong port keeps the dialog open";
    d.edPort->setText("8090");
    d.accept();
    const auto r = Reloaded();
    EXPECT_EQ(r->WebAddress, "0.0.0.0");
    EXPECT_EQ(r->WebPort, 8090);
    EXPECT_TRUE(r->WebEnabled);
}

TEST_F(DialogTest, AprsUpDownsStoreTheirPositions) {
    TdlgSettingsAprs d(nullptr, *settings);
    EXPECT_EQ(d.edSendFrequency->minimum(), 5);
    EXPECT_EQ(d.edSendFrequency->maximum(), 1440);
    EXPECT_EQ(d.edLatDegs->maximum(), 90);
    EXPECT_EQ(d.edLongDegs->maximum(), 180);
    d.edSendFrequency->setValue(2000); // the up-down stops at its end
    d.edLatDegs->setValue(47);
    d.rbLatS->setChecked(true);
    d.edLongDegs->setValue(122);
    d.rbLongE->setChecked(true);
    d.chkLuminosity->setChecked(true);
    d.accept();
    const auto r = Reloaded();
    EXPECT_EQ(r->AprsFrequency, 1440);
    EXPECT_EQ(r->AprsLatDegs, 47);
    EXPECT_FALSE(r->AprsLatNorth);
    EXPECT_EQ(r->AprsLongDegs, 122);
    EXPECT_FALSE(r->AprsLongWest);
    EXPECT_TRUE(r->AprsLuminosity);
}

// The menu's way in: the shared store, a modal run, and the lamp recoloured through the shell.
TEST_F(DialogTest, AprsDialogFromTheMenuRecoloursTheLampAfterCancel) {
    TDataFolder::SetDataFolder(dir.string());
    TSettings::ResetForTests();
    TSettings::Instance().AprsEnabled = true;
    {
        TShell shell;
        int changes = 0;
        shell.OnViewChanged = TEvent<TShell*>([&](TShell*) { ++changes; });
        shell.View().AprsLamp = TLampColor::Red;
        QTimer::singleShot(0, [] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            modal->findChild<QPushButton*>("btnCancel")->click();
        });
        EXPECT_FALSE(ExecAprsDialog(nullptr, shell));
        EXPECT_EQ(shell.View().AprsLamp, TLampColor::Gray) << "no station: gray";
        EXPECT_GE(changes, 1) << "the window hears of the new colour";
    }
    TSettings::ResetForTests();
    TDataFolder::ResetForTests();
}

TEST_F(DialogTest, MqttDialogStoresTheBrokerAndSealsThePassword) {
    settings->WunderId = "KXYZ12";
    TDlgSettingsMqtt d(nullptr, *settings);
    EXPECT_EQ(d.edPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.edTopic->placeholderText(), "brevio/kxyz12");
    d.chkEnabled->setChecked(true);
    d.edHost->setText("  192.0.2.7 ");
    d.spnPort->setValue(8883);
    d.chkTls->setChecked(true);
    QTest::keyClicks(d.edUser, "station");
    QTest::keyClicks(d.edPassword, "br0ker-pw");
    d.spnInterval->setValue(0);
    d.cboUnits->setCurrentIndex(1);
    d.chkDiscovery->setChecked(false);
    d.accept();

    const std::string ini = IniText();
    EXPECT_EQ(ini.find("br0ker-pw"), std::string::npos) << ini;
    const auto r = Reloaded();
    EXPECT_TRUE(r->MqttEnabled);
    EXPECT_EQ(r->MqttHost, "192.0.2.7");
    EXPECT_EQ(r->MqttPort, 8883);
    EXPECT_TRUE(r->MqttTls);
    EXPECT_EQ(r->MqttUser, "station");
    EXPECT_EQ(r->MqttPassword, "br0ker-pw");
    EXPECT_EQ(r->MqttInterval, 0);
    EXPECT_EQ(r->MqttUnits, 1);
    EXPECT_FALSE(r->MqttDiscovery);
    EXPECT_FALSE(log.Has("br0ker-pw")) << log.Dump();
}

TEST_F(DialogTest, AlarmsDialogStoresEachRowAndSealsTheMailPasswordAndItsTestUsesWhatItShows) {
    // The unit captions come from the label file.
    TValueServer::Instance().Load(
        (std::filesystem::path(BREVIO_FIXTURES) / ".." / ".." / "data" / "English.ini").string());
    TDlgSettingsAlarms* shown = nullptr;
    std::string testHost;
    bool testFrost = false;
    auto d = std::make_unique<TDlgSettingsAlarms>(nullptr, *settings, [&] {
        testHost = settings->MailHost;
        testFrost = settings->FrostEnabled;
    });
    shown = d.get();
    EXPECT_EQ(shown->edMailPassword->echoMode(), QLineEdit::Password);
    const size_t frost = static_cast<size_t>(TAlarmId::Frost);
    EXPECT_EQ(shown->Rows[frost].spnThreshold->suffix(), " °F");
    EXPECT_EQ(shown->Rows[static_cast<size_t>(TAlarmId::TransmitterBattery)].spnThreshold, nullptr);
    shown->Rows[frost].chkEnabled->setChecked(true);
    shown->Rows[frost].spnThreshold->setValue(34.5);
    shown->Rows[frost].spnDuration->setValue(120);
    shown->Rows[frost].chkMail->setChecked(true);
    shown->edMailHost->setText(" mail.example.org ");
    shown->spnMailPort->setValue(465);
    shown->cboMailSecurity->setCurrentIndex(2);
    QTest::keyClicks(shown->edMailPassword, "m4il-pw");
    shown->edMailTo->setText("a@example.org, b@example.org");

    // The test sends with what the dialog shows; "Cancel" then leaves the settings as they were.
    Child<QPushButton>(shown, "btnTest")->click();
    EXPECT_EQ(testHost, "mail.example.org");
    EXPECT_TRUE(testFrost);
    shown->reject();
    EXPECT_FALSE(settings->FrostEnabled);
    EXPECT_EQ(settings->MailHost, "");

    TDlgSettingsAlarms again(nullptr, *settings);
    again.Rows[frost].chkEnabled->setChecked(true);
    again.Rows[frost].spnThreshold->setValue(34.5);
    again.Rows[frost].chkRun->setChecked(true);
    again.edMailHost->setText("mail.example.org");
    QTest::keyClicks(again.edMailPassword, "m4il-pw");
    again.edRunProgram->setText("/usr/local/bin/alarm-hook");
    again.accept();
    const std::string ini = IniText();
    EXPECT_EQ(ini.find("m4il-pw"), std::string::npos) << ini;
    const auto r = Reloaded();
    EXPECT_TRUE(r->FrostEnabled);
    EXPECT_DOUBLE_EQ(r->FrostBelow, 34.5);
    EXPECT_TRUE(r->FrostRun);
    EXPECT_EQ(r->MailHost, "mail.example.org");
    EXPECT_EQ(r->MailPassword, "m4il-pw");
    EXPECT_EQ(r->RunProgram, "/usr/local/bin/alarm-hook");
    EXPECT_FALSE(log.Has("m4il-pw")) << log.Dump();
    TValueServer::Instance().ResetForTests();
}

TEST_F(DialogTest, NetworksDialogHasAPageEachStoresTheirFieldsAndSealsEverySecret) {
    TDlgSettingsNetworks d(nullptr, *settings);
    ASSERT_EQ(d.tabs->count(), 7);
    EXPECT_EQ(d.tabs->tabText(2).toStdString(), "Windy");
    auto edit = [&](const char* name) { return static_cast<QLineEdit*>(d.Fields.at(name)); };
    auto spin = [&](const char* name) { return static_cast<QSpinBox*>(d.Fields.at(name)); };
    const char* secrets[] = {"edPwsPassword", "edAwekasPassword", "edWindyPassword",  "edOwmApiKey",
                             "edWcloudKey",   "edWowBeAuthKey",   "edCustomSecretKey"};
    int n = 0;
    for (const char* name : secrets) {
        EXPECT_EQ(edit(name)->echoMode(), QLineEdit::Password) << name;
        QTest::keyClicks(edit(name), QString("s3cret-%1").arg(++n));
    }
    static_cast<QCheckBox*>(d.Fields.at("chkWindyEnabled"))->setChecked(true);
    edit("edWindyStationId")->setText("  f07f453a ");
    spin("spnWindyInterval")->setValue(1); // below Windy's floor: held at 5
    spin("spnPwsInterval")->setValue(0);   // each archive record
    EXPECT_EQ(spin("spnPwsInterval")->text().toStdString(), "each archive record");
    static_cast<QComboBox*>(d.Fields.at("cboCustomMethod"))->setCurrentText("POST");
    d.accept();

    const std::string ini = IniText();
    for (int i = 1; i <= n; ++i)
        EXPECT_EQ(ini.find("s3cret-" + std::to_string(i)), std::string::npos) << ini;
    const auto r = Reloaded();
    EXPECT_TRUE(r->WindyEnabled);
    EXPECT_EQ(r->WindyStationId, "f07f453a");
    EXPECT_EQ(r->WindyInterval, 5);
    EXPECT_EQ(r->PwsInterval, 0);
    EXPECT_EQ(r->CustomMethod, "POST");
    EXPECT_EQ(r->PwsPassword, "s3cret-1");
    EXPECT_EQ(r->OwmApiKey, "s3cret-4");
    EXPECT_EQ(r->CustomSecretKey, "s3cret-7");
}
