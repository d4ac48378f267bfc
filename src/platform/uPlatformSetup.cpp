#include "uPlatformSetup.h"

#include "uCurlMailer.h"
#include "uDataFolder.h"
#include "uMqttMosquitto.h"
#include "uPgSink.h"
#include "uPlatformComm.h"
#include "uProcessRunner.h"
#include "uQtHttpGet.h"
#include "uQtLocale.h"
#include "uQtPlatformTimer.h"
#include "uQtProcessRunner.h"

#include <QCoreApplication>
#include <QDir>

TPlatformSetup::TPlatformSetup()
    : mRunner(std::make_unique<TQtProcessRunner>()), mMailer(std::make_unique<TCurlMailer>()) {
    TQtPlatformTimer::InstallFactory();
    TQtHttpGet::InstallFactory();
    TMqttMosquitto::InstallFactory();
    TPgSink::InstallFactory();
    RegisterPlatformComm();
    mRunner->Install();
    mMailer->Install();
    InstallLocaleFormatSettings();
    const QString program = QCoreApplication::applicationFilePath();
    TProcesses::SetProgramFileName(program.toStdString());
    TDataFolder::SetProgramFolder(
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdString() +
        QDir::separator().toLatin1());
}

TPlatformSetup::~TPlatformSetup() = default;
