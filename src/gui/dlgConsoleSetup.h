// "Console Setup": the console's own setup (archive interval, rain collector,
// location, time zone, transmitters, calibration) shown and changed through
// the running connection. The checks, questions and read-back are the shell's
// (TConsoleSetup); this only shows and forwards.
#pragma once

#include <QDialog>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QWidget;
class TConsoleSetup;
struct TVpSetup;
struct TVpSetupPlan;

class TDlgConsoleSetup : public QDialog {
    Q_OBJECT
public:
    TDlgConsoleSetup(QWidget* parent, TConsoleSetup& setup);

    // The keys whose field differs from what the console holds ("interval=10").
    std::vector<std::string> Changes() const;
    // Sets a field's text as the owner would (tests, screenshots).
    void SetField(const std::string& key, const std::string& value);
    void Apply();

    // Asks the owner a yes/no question with the answer meant by default; a message box unless a
    // test answers instead.
    std::function<bool(const std::string& question, bool byDefault)> Ask;

    QLabel* lblStatus;
    QLabel* lblTimeZone = nullptr; // the zone the console holds, in words
    QPushButton* btnApply;

private:
    void Fill(const TVpSetup& setup);
    // The questions before a change, then the change.
    void ConfirmAndSend(const TVpSetupPlan& plan);
    void Send(const TVpSetupPlan& plan);
    void SetBusy(bool busy, const std::string& status, bool problem = false);
    std::string Field(const std::string& key) const;

    TConsoleSetup& mSetup;
    std::map<std::string, QWidget*> mFields;
    std::map<std::string, std::string> mShown; // what the console held when filled
};
