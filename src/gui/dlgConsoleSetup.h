// "Console Setup": the console's own setup (archive interval, rain collector,
// location, time zone, transmitters, calibration) shown and changed through
// the running connection. The checks, questions and read-back are the shell's
// (TConsoleSetup); this only shows and forwards.
#pragma once

#include <QDialog>

#include <map>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QWidget;
class TConsoleSetup;
struct TVpSetup;

class TDlgConsoleSetup : public QDialog {
    Q_OBJECT
public:
    TDlgConsoleSetup(QWidget* parent, TConsoleSetup& setup);

    // The keys whose field differs from what the console holds ("interval=10").
    std::vector<std::string> Changes() const;
    // Sets a field's text as the owner would (tests, screenshots).
    void SetField(const std::string& key, const std::string& value);
    void Apply();

    QLabel* lblStatus;
    QPushButton* btnApply;

private:
    void Fill(const TVpSetup& setup);
    void SetBusy(bool busy, const std::string& status, bool problem = false);
    std::string Field(const std::string& key) const;

    TConsoleSetup& mSetup;
    std::map<std::string, QWidget*> mFields;
    std::map<std::string, std::string> mShown; // what the console held when filled
};
