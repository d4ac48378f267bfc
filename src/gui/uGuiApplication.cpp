#include "uGuiApplication.h"

#include "uDiagnostic.h"

#include <QMessageBox>

#include <exception>

// Outside any namespace, as the resource macro requires.
static void InitBrevioResource() {
    Q_INIT_RESOURCE(brevio);
}

void InitGuiResources() {
    static const bool done = (InitBrevioResource(), true);
    (void)done;
}

TGuiApplication::TGuiApplication(int& argc, char** argv) : QApplication(argc, argv) {
    InitGuiResources();
}

void ReportUnhandledException(const std::string& what) {
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Serious, "Unhandled Exception: " + what);
}

bool TGuiApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportUnhandledException(e.what());
    } catch (...) {
        ReportUnhandledException("unknown exception");
    }
    return false;
}

bool TQtMessageBoxes::AskYesNo(const std::string& caption, const std::string& text) {
    return QMessageBox::question(nullptr, QString::fromStdString(caption), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TQtMessageBoxes::ShowInformation(const std::string& caption, const std::string& text) {
    QMessageBox::information(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

void TQtMessageBoxes::ShowWarning(const std::string& caption, const std::string& text) {
    QMessageBox::warning(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}
