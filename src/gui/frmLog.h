// "Activity Log": the log's recent messages, and new ones as they come, filtered by
// level. Each window registers its own handler with the log and removes only that
// registration when it closes, so other log windows keep receiving.
#pragma once

#include "uDiagnostic.h"

#include <QWidget>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class TSettings;

class TFormLog : public QWidget {
    Q_OBJECT
public:
    // queue: the messages kept before the window opened (none when null).
    TFormLog(QWidget* parent, TSettings& settings, const TDiagnosticQueueListener* queue);
    ~TFormLog() override;

    static constexpr const char* kPlacement = "TFormLog";
    static constexpr int kMaxLines = 150; // as many as the queue listener keeps

    // The levels the check boxes select.
    TDiagnosticLevels CheckedLevels() const;
    void Receive(TDiagnostic* sender, TDiagnosticLevel level, const std::string& message);

    QPlainTextEdit* Memo1;
    QPushButton* Button1;
    QCheckBox* chkSerious;
    QCheckBox* chkBug;
    QCheckBox* chkDbc;
    QCheckBox* chkError;
    QCheckBox* chkWarning;
    QCheckBox* chkInfo;
    QCheckBox* chkVerbose;
    QCheckBox* chkDebug;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void chkClick();
    void Unregister();
    void RestorePlacement();
    int LineCount() const;

    TSettings& mSettings;
    bool mRegistered = false;
};
