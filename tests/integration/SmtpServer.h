// A real local SMTP server for the e-mail tests (Debian's python3-aiosmtpd, driven by
// tests/support/smtp_server.py): on a free loopback port, with STARTTLS on a throw-away
// self-signed certificate and a login when asked, or one that refuses every recipient,
// or one that never answers. Ended by its process id.
#pragma once

#include "IntegrationSupport.h"
#include "MosquittoBroker.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

class TSmtpServer {
public:
    static constexpr const char* kUser = "owner";
    static constexpr const char* kPassword = "Mail-s3cret";

    // A python with aiosmtpd, or empty.
    static QString Python() {
        for (const QString& p : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
            if (QProcess::execute(p, {"-c", "import aiosmtpd.controller"}) == 0)
                return p;
        }
        return QString();
    }

    // mode: "accept" (with tls: STARTTLS and a login required), "refuse" or "hang".
    bool Start(const char* mode, bool tls) {
        Port = TMosquittoBroker::FreePort();
        QStringList args{QStringLiteral(BREVIO_FIXTURES "/../support/smtp_server.py"), QString::number(Port),
                         Dir.path(), QString::fromLatin1(mode)};
        if (tls) {
            if (!MakeCertificate())
                return false;
            args << Path("cert.pem") << Path("key.pem") << kUser << kPassword;
        }
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start(Python(), args);
        if (!Process.waitForStarted(5000))
            return false;
        return WaitFor(
                   [&] {
                       return Process.readAllStandardOutput().contains("ready") ||
                              Process.state() == QProcess::NotRunning;
                   },
                   15000) &&
               Process.state() == QProcess::Running;
    }

    ~TSmtpServer() {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill(); // by its process id
            Process.waitForFinished(5000);
        }
    }

    QString Path(const char* name) const { return Dir.path() + "/" + name; }
    // The tries the server saw (its EHLO greetings; a connection where it never answers).
    int Tries() const {
        QFile f(Path("connections"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
    }
    // The n-th message received (1-based), envelope lines first; empty while none.
    std::string Mail(int n) const {
        QFile f(Path(("mail-" + std::to_string(n) + ".txt").c_str()));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    QTemporaryDir Dir;
    QProcess Process;
    int Port = 0;

private:
    bool MakeCertificate() {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", Path("key.pem"), "-out", Path("cert.pem"), "-days", "2",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
};
