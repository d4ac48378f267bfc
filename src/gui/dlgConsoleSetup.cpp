#include "dlgConsoleSetup.h"

#include "dlgSupport.h"
#include "uConsoleSetup.h"
#include "uStrUtils.h"
#include "uVpSetup.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace dlg;

namespace {
struct TFieldDef {
    const char* Key;
    const char* Caption;
    std::vector<const char*> Choices; // a fixed list; empty: free text
};

const std::vector<TFieldDef> kArchive = {
    {"interval", "Archive Interval (minutes)", {"1", "5", "10", "15", "30", "60", "120"}},
    {"temperature-logging", "Archive Temperatures", {"average", "last"}},
    {"rain-collector", "Rain Collector", {"0.01in", "0.2mm", "0.1mm"}},
    {"wind-cup", "Wind Cups", {"small", "large"}},
    {"rain-season-start", "Rain Season Starts (month)", {}},
};
const std::vector<TFieldDef> kLocation = {
    {"latitude", "Latitude (south negative)", {}},
    {"longitude", "Longitude (west negative)", {}},
    {"elevation", "Elevation (ft)", {}},
    {"barometer", "Barometer Now (inHg; empty: keep)", {}},
    {"time-zone", "Time Zone (GMT-0800 or 0-46)", {}},
    {"dst", "Daylight Saving", {"auto", "on", "off"}},
};
const std::vector<TFieldDef> kCalibration = {
    {"offset.temp_out", "Outside Temperature (F)", {}},  {"offset.temp_in", "Inside Temperature (F)", {}},
    {"offset.hum_out", "Outside Humidity (%)", {}},      {"offset.hum_in", "Inside Humidity (%)", {}},
    {"offset.wind_dir", "Wind Direction (degrees)", {}},
};
} // namespace

TDlgConsoleSetup::TDlgConsoleSetup(QWidget* parent, TConsoleSetup& setup) : QDialog(parent), mSetup(setup) {
    setObjectName(QStringLiteral("DlgConsoleSetup"));
    auto* top = new QVBoxLayout(this);
    auto group = [&](const char* title, const std::vector<TFieldDef>& defs) {
        auto* box = new QGroupBox(QString::fromUtf8(title), this);
        auto* grid = new QGridLayout(box);
        int row = 0;
        for (const TFieldDef& d : defs) {
            grid->addWidget(Note(box, d.Caption), row, 0);
            QWidget* w = nullptr;
            if (d.Choices.empty()) {
                w = Edit(box, d.Key);
            } else {
                auto* combo = new QComboBox(box);
                combo->setObjectName(QString::fromUtf8(d.Key));
                for (const char* c : d.Choices)
                    combo->addItem(QString::fromUtf8(c));
                w = combo;
            }
            grid->addWidget(w, row, 1);
            mFields[d.Key] = w;
            // The zone the console holds, in words (the field takes an offset or an index).
            if (std::string(d.Key) == "time-zone") {
                lblTimeZone = Note(box, "");
                lblTimeZone->setObjectName(QStringLiteral("lblTimeZone"));
                grid->addWidget(lblTimeZone, ++row, 1);
            }
            ++row;
        }
        return box;
    };
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(group("Archive and Rain", kArchive));
    left->addWidget(group("Location and Time", kLocation));
    columns->addLayout(left);
    auto* right = new QVBoxLayout;
    std::vector<TFieldDef> transmitters;
    static const char* const kTx[] = {"transmitter.1", "transmitter.2", "transmitter.3", "transmitter.4",
                                      "transmitter.5", "transmitter.6", "transmitter.7", "transmitter.8"};
    static const char* const kTxCaption[] = {"Channel 1", "Channel 2", "Channel 3", "Channel 4",
                                             "Channel 5", "Channel 6", "Channel 7", "Channel 8"};
    for (int i = 0; i < 8; ++i)
        transmitters.push_back({kTx[i], kTxCaption[i], {}});
    transmitters.push_back({"retransmit", "ISS Retransmit (off or channel)", {}});
    right->addWidget(group("Transmitters (type[:extra numbers][,repeater=A-H])", transmitters));
    right->addWidget(group("Calibration Offsets", kCalibration));
    columns->addLayout(right);
    top->addLayout(columns);
    top->addWidget(Note(this,
                        "Changes go to the console through the running connection; the live data pauses for "
                        "the exchange. Every value is checked first and read back afterwards.",
                        true));
    lblStatus = Note(this, "", true);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    top->addWidget(lblStatus);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnApply = new QPushButton(QStringLiteral("Apply"), this);
    btnApply->setObjectName(QStringLiteral("btnApply"));
    auto* btnClose = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(btnApply);
    buttons->addWidget(btnClose);
    top->addLayout(buttons);
    connect(btnApply, &QPushButton::clicked, this, &TDlgConsoleSetup::Apply);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    SetUpDialog(this, "Console Setup");
    Ask = [this](const std::string& question, bool byDefault) {
        const auto yes = QMessageBox::Yes, no = QMessageBox::No;
        return QMessageBox::question(this, windowTitle(), Q(question), yes | no, byDefault ? yes : no) == yes;
    };

    if (const TVpSetup* s = mSetup.Setup()) {
        Fill(*s);
        SetBusy(false, "");
    } else if (mSetup.Available()) {
        SetBusy(true, "Reading the console's setup...");
        QPointer<TDlgConsoleSetup> self(this);
        mSetup.Read([self](bool ok, const std::string& error) {
            if (!self)
                return;
            if (ok && self->mSetup.Setup()) {
                self->Fill(*self->mSetup.Setup());
                self->SetBusy(false, "");
            } else {
                self->SetBusy(true, "The console's setup could not be read: " + error, true);
            }
        });
    } else {
        SetBusy(true, "Connect to the console first (File > Connect).", true);
    }
}

void TDlgConsoleSetup::Fill(const TVpSetup& setup) {
    mShown.clear();
    for (const TVpSetupText& t : DescribeSetup(setup))
        mShown[t.Key] = t.Value;
    mShown["barometer"] = "";
    lblTimeZone->setText(Q("The console holds: " + TimeZoneText(setup)));
    for (const auto& [key, widget] : mFields)
        SetField(key, mShown[key]);
}

void TDlgConsoleSetup::SetField(const std::string& key, const std::string& value) {
    const auto it = mFields.find(key);
    if (it == mFields.end())
        return;
    if (auto* combo = qobject_cast<QComboBox*>(it->second)) {
        const int index = combo->findText(Q(value));
        if (index < 0)
            combo->addItem(Q(value)); // a value the list does not have (an odd interval)
        combo->setCurrentIndex(combo->findText(Q(value)));
    } else if (auto* edit = qobject_cast<QLineEdit*>(it->second)) {
        edit->setText(Q(value));
    }
}

std::string TDlgConsoleSetup::Field(const std::string& key) const {
    const auto it = mFields.find(key);
    if (it == mFields.end())
        return std::string();
    if (auto* combo = qobject_cast<QComboBox*>(it->second))
        return S(combo->currentText());
    if (auto* edit = qobject_cast<QLineEdit*>(it->second))
        return S(edit->text().trimmed());
    return std::string();
}

std::vector<std::string> TDlgConsoleSetup::Changes() const {
    std::vector<std::string> items;
    for (const auto& [key, widget] : mFields) {
        const std::string value = Field(key);
        const auto shown = mShown.find(key);
        if (shown != mShown.end() && value != shown->second && !(key == "barometer" && value.empty()))
            items.push_back(key + "=" + value);
    }
    return items;
}

void TDlgConsoleSetup::SetBusy(bool busy, const std::string& status, bool problem) {
    btnApply->setEnabled(!busy);
    for (const auto& [key, widget] : mFields)
        widget->setEnabled(!busy);
    lblStatus->setText(Q(status));
    lblStatus->setStyleSheet(problem ? QStringLiteral("color: #a04000;") : QString());
}

void TDlgConsoleSetup::Apply() {
    const std::vector<std::string> items = Changes();
    if (items.empty()) {
        SetBusy(false, "Nothing to change.");
        return;
    }
    TVpSetupPlan plan;
    std::string error;
    if (!mSetup.Plan(items, plan, error)) {
        SetBusy(false, "Not sent: " + error, true);
        return;
    }
    if (!plan.LosesArchive) {
        ConfirmAndSend(plan);
        return;
    }
    // The question says how many records the console holds: they are read first.
    SetBusy(true, "Reading the console's archive to see what it holds...");
    QPointer<TDlgConsoleSetup> self(this);
    mSetup.ReadArchive(
        [self, plan](bool ok, const std::string& why) {
            if (!self)
                return;
            if (!ok) {
                self->SetBusy(false, "Not sent: " + why + ".", true);
                return;
            }
            self->ConfirmAndSend(plan);
        },
        [self](int read, int pages) {
            if (self)
                self->SetBusy(true,
                              Format("Reading the console's archive to see what it holds: page %d of %d...",
                                     read, pages));
        });
}

void TDlgConsoleSetup::ConfirmAndSend(const TVpSetupPlan& plan) {
    const std::string question = mSetup.Question(plan);
    if (!question.empty() && !Ask(question, false)) {
        SetBusy(false, "Nothing changed.");
        return;
    }
    const std::string keep = mSetup.KeepQuestion(plan);
    if (!keep.empty() && Ask(keep, true)) {
        std::string error;
        if (!mSetup.KeepRecords(error)) {
            SetBusy(false, "Not sent: " + error + ".", true);
            return;
        }
    }
    Send(plan);
}

void TDlgConsoleSetup::Send(const TVpSetupPlan& plan) {
    SetBusy(true, "Sending the changes to the console...");
    QPointer<TDlgConsoleSetup> self(this);
    mSetup.Apply(plan, [self](bool ok, const std::string& why) {
        if (!self)
            return;
        if (const TVpSetup* s = self->mSetup.Setup())
            self->Fill(*s);
        if (!ok) {
            self->SetBusy(false, "The change did not complete: " + why, true);
            return;
        }
        std::string done;
        for (const std::string& c : self->mSetup.Confirmed())
            done += (done.empty() ? "" : "; ") + c;
        self->SetBusy(false, "Done: " + done + ".");
    });
}
