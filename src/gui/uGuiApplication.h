// The window program's application object: an exception that escapes an event
// handler is logged at Serious as "Unhandled Exception: ..." and the program goes
// on, instead of Qt ending it. Also the real message boxes of the update check.
#pragma once

#include "uCheckUpdate.h"

#include <QApplication>

class TGuiApplication : public QApplication {
    Q_OBJECT
public:
    TGuiApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Registers the window library's pictures (icon, About picture); a static library's
// resources are not registered by themselves. Safe to call more than once.
void InitGuiResources();

// Logs an exception that reached the event loop.
void ReportUnhandledException(const std::string& what);

class TQtMessageBoxes : public IMessageBoxes {
public:
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    void ShowInformation(const std::string& caption, const std::string& text) override;
    void ShowWarning(const std::string& caption, const std::string& text) override;
};
