#include "dlgSettingsAlarms.h"

#include "dlgSupport.h"
#include "uSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

using namespace dlg;

namespace {

QDoubleSpinBox* Number(QWidget* parent, const QString& name, int decimals, const std::string& unit) {
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    box->setDecimals(decimals);
    box->setRange(-100000, 100000);
    box->setSingleStep(decimals > 1 ? std::pow(10.0, 1 - decimals) : 1.0);
    if (!unit.empty())
        box->setSuffix(" " + Q(unit));
    return box;
}

QSpinBox* Whole(QWidget* parent, const QString& name, int longest, const char* suffix) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, longest);
    box->setSuffix(QString::fromLatin1(suffix));
    return box;
}

} // namespace

TDlgSettingsAlarms::TDlgSettingsAlarms(QWidget* parent, TSettings& settings, std::function<void()> sendTest)
    : QDialog(parent), mSettings(settings), mSendTest(std::move(sendTest)), mOriginal(FillAlarms(settings)) {
    setObjectName(QStringLiteral("DlgSettingsAlarms"));
    auto* top = new QVBoxLayout(this);

    auto* table = new QWidget;
    auto* grid = new QGridLayout(table);
    int col = 0;
    for (const char* head : {"Alarm", "Threshold", "Clear by", "For", "Latch", "E-mail", "Program"})
        grid->addWidget(Note(table, head), 0, col++);
    int row = 1;
    for (const TAlarmDef& d : AlarmDefs()) {
        const QString key = QString::fromLatin1(d.Key);
        TRowWidgets w;
        w.chkEnabled = CheckBox(table, ("chk" + key.toStdString() + "Enabled").c_str(), d.Name);
        grid->addWidget(w.chkEnabled, row, 0);
        const std::string unit = AlarmUnit(d.Id, settings);
        const int decimals = AlarmDecimals(d.Id, settings);
        if (d.Threshold) {
            w.spnThreshold = Number(table, "spn" + key + "Threshold", decimals, unit);
            w.spnThreshold->setToolTip(d.Above ? QStringLiteral("trips at or above")
                                               : QStringLiteral("trips at or below"));
            grid->addWidget(w.spnThreshold, row, 1);
        }
        if (d.Clear) {
            w.spnClear = Number(table, "spn" + key + "Clear", decimals, unit);
            w.spnClear->setMinimum(0);
            grid->addWidget(w.spnClear, row, 2);
        }
        if (d.Duration) {
            w.spnDuration = Whole(table, "spn" + key + "Duration", kAlarmLongestDuration, " s");
            grid->addWidget(w.spnDuration, row, 3);
        }
        w.spnLatch = Whole(table, "spn" + key + "Latch", kAlarmLongestLatch, " min");
        grid->addWidget(w.spnLatch, row, 4);
        w.chkMail = CheckBox(table, ("chk" + key.toStdString() + "Mail").c_str(), "");
        grid->addWidget(w.chkMail, row, 5, Qt::AlignHCenter);
        w.chkRun = CheckBox(table, ("chk" + key.toStdString() + "Run").c_str(), "");
        grid->addWidget(w.chkRun, row, 6, Qt::AlignHCenter);
        Rows.push_back(w);
        ++row;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(table);
    scroll->setWidgetResizable(true);
    scroll->setMinimumSize(table->sizeHint().width() + 24, 360);
    top->addWidget(scroll);

    auto* mail = new QGroupBox(QStringLiteral("E-mail"), this);
    auto* mailGrid = new QGridLayout(mail);
    int mr = 0;
    auto add = [&](const char* caption, QWidget* field, int column) {
        mailGrid->addWidget(Note(mail, caption), mr, column);
        mailGrid->addWidget(field, mr, column + 1);
    };
    edMailHost = Edit(mail, "edMailHost");
    add("Server", edMailHost, 0);
    spnMailPort = new QSpinBox(mail);
    spnMailPort->setObjectName(QStringLiteral("spnMailPort"));
    spnMailPort->setRange(1, 65535);
    add("Port", spnMailPort, 2);
    ++mr;
    cboMailSecurity = ListBox(mail, "cboMailSecurity", {{"None", 0}, {"STARTTLS", 1}, {"TLS", 2}});
    add("Security", cboMailSecurity, 0);
    edMailCaFile = Edit(mail, "edMailCaFile");
    edMailCaFile->setPlaceholderText(QStringLiteral("the system's certificate authorities"));
    add("CA file", edMailCaFile, 2);
    ++mr;
    edMailUser = Edit(mail, "edMailUser");
    add("User", edMailUser, 0);
    edMailPassword = Edit(mail, "edMailPassword");
    edMailPassword->setEchoMode(QLineEdit::Password);
    add("Password", edMailPassword, 2);
    ++mr;
    edMailFrom = Edit(mail, "edMailFrom");
    add("From", edMailFrom, 0);
    edMailTo = Edit(mail, "edMailTo");
    edMailTo->setPlaceholderText(QStringLiteral("one or more, separated by commas"));
    add("To", edMailTo, 2);
    top->addWidget(mail);

    auto* program = new QGroupBox(QStringLiteral("Program"), this);
    auto* programRow = new QHBoxLayout(program);
    edRunProgram = Edit(program, "edRunProgram");
    edRunProgram->setPlaceholderText(QStringLiteral("started with the alarm, on/off and the value"));
    programRow->addWidget(Note(program, "Run"));
    programRow->addWidget(edRunProgram, 1);
    spnRunTimeout = Whole(program, "spnRunTimeout", kAlarmLongestTimeout, " s");
    spnRunTimeout->setMinimum(1);
    programRow->addWidget(Note(program, "Time-out"));
    programRow->addWidget(spnRunTimeout);
    top->addWidget(program);

    auto* buttons = OkCancelButtons(this);
    btnTest = new QPushButton(QStringLiteral("Send Test Message"), this);
    btnTest->setObjectName(QStringLiteral("btnTest"));
    btnTest->setAutoDefault(false);
    buttons->insertWidget(0, btnTest);
    connect(btnTest, &QPushButton::clicked, this, [this] { TestClick(); });
    top->addLayout(buttons);
    SetUpDialog(this, "Alarms");

    const TAlarmForm& f = mOriginal;
    for (size_t i = 0; i < Rows.size() && i < f.Rows.size(); ++i) {
        const TRowWidgets& w = Rows[i];
        const TAlarmFormRow& r = f.Rows[i];
        w.chkEnabled->setChecked(r.Enabled);
        if (w.spnThreshold)
            w.spnThreshold->setValue(r.Threshold);
        if (w.spnClear)
            w.spnClear->setValue(r.Clear);
        if (w.spnDuration)
            w.spnDuration->setValue(r.Duration);
        w.spnLatch->setValue(r.Latch);
        w.chkMail->setChecked(r.Mail);
        w.chkRun->setChecked(r.Run);
    }
    edMailHost->setText(Q(f.MailHost));
    spnMailPort->setValue(f.MailPort);
    cboMailSecurity->setCurrentIndex(f.MailSecurity);
    edMailCaFile->setText(Q(f.MailCaFile));
    edMailUser->setText(Q(f.MailUser));
    edMailPassword->setText(Q(f.MailPassword));
    edMailFrom->setText(Q(f.MailFrom));
    edMailTo->setText(Q(f.MailTo));
    edRunProgram->setText(Q(f.RunProgram));
    spnRunTimeout->setValue(f.RunTimeout);
}

TAlarmForm TDlgSettingsAlarms::Form() const {
    TAlarmForm f;
    for (size_t i = 0; i < Rows.size(); ++i) {
        const TRowWidgets& w = Rows[i];
        TAlarmFormRow r;
        r.Id = AlarmDefs()[i].Id;
        r.Enabled = w.chkEnabled->isChecked();
        r.Threshold = w.spnThreshold ? w.spnThreshold->value() : 0;
        r.Clear = w.spnClear ? w.spnClear->value() : 0;
        r.Duration = w.spnDuration ? w.spnDuration->value() : 0;
        r.Latch = w.spnLatch->value();
        r.Mail = w.chkMail->isChecked();
        r.Run = w.chkRun->isChecked();
        f.Rows.push_back(r);
    }
    f.MailHost = S(edMailHost->text());
    f.MailPort = spnMailPort->value();
    f.MailSecurity = cboMailSecurity->currentIndex();
    f.MailCaFile = S(edMailCaFile->text());
    f.MailUser = S(edMailUser->text());
    f.MailPassword = S(edMailPassword->text());
    f.MailFrom = S(edMailFrom->text());
    f.MailTo = S(edMailTo->text());
    f.RunProgram = S(edRunProgram->text());
    f.RunTimeout = spnRunTimeout->value();
    return f;
}

void TDlgSettingsAlarms::TestClick() {
    StoreAlarms(Form(), mSettings);
    if (mSendTest)
        mSendTest();
}

void TDlgSettingsAlarms::accept() {
    StoreAlarms(Form(), mSettings);
    mSettings.Save();
    QDialog::accept();
}

void TDlgSettingsAlarms::reject() {
    StoreAlarms(mOriginal, mSettings);
    QDialog::reject();
}
