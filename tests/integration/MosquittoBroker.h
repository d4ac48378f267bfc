// A real mosquitto broker for the tests: started on a free loopback port with a
// generated configuration and password file (and a TLS listener with a CA and server
// certificate made by openssl when asked), ended by its process id.
#pragma once

#include "IntegrationSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

class TMosquittoBroker {
public:
    static constexpr const char* kUser = "station";
    static constexpr const char* kPassword = "s3cret-Pa55";

    static QString Program() {
        QString p = QStandardPaths::findExecutable("mosquitto");
        // The sbin folders are searched only when PATH has no match, since an ordinary user's PATH
        // often leaves them out.
        return p.isEmpty() ? QStandardPaths::findExecutable("mosquitto", {"/usr/sbin", "/usr/local/sbin"})
                           : p;
    }
    static bool Available() {
        return !Program().isEmpty() && !QStandardPaths::findExecutable("mosquitto_passwd").isEmpty();
    }

    static int FreePort() {
        QTcpServer s;
        // Port 0 lets the system choose; the socket closes on return, which frees the number for
        // the broker to bind.
        s.listen(QHostAddress::LocalHost, 0);
        return s.serverPort();
    }

    // Writes the configuration; with tls, makes a CA, a server certificate for 127.0.0.1
    // and a second CA that signed nothing (for the refused handshake), and two more TLS
    // listeners whose certificates the CA signed: one issued for another name
    // (MismatchPort), one whose days are over (ExpiredPort).
    bool Prepare(bool tls) {
        Port = FreePort();
        const std::string dir = Dir.path().toStdString();
        if (QProcess::execute("mosquitto_passwd", {"-b", "-c", Path("passwd"), kUser, kPassword}) != 0)
            return false;
        std::ofstream conf(Dir.path().toStdString() + "/mosquitto.conf");
        // As root, mosquitto would switch to its own user, who cannot read the private folder.
        const passwd* me = getpwuid(getuid());
        conf << "user " << (me ? me->pw_name : "root") << "\n"
             << "per_listener_settings false\nallow_anonymous false\n"
             // A persistent broker keeps sessions (and their queued messages) across a restart.
             << (Persistent ? "persistence true\npersistence_location " + dir + "/\nautosave_interval 1\n"
                            : std::string("persistence false\n"))
             << "password_file " << dir << "/passwd\n"
             << "listener " << Port << " 127.0.0.1\n";
        if (tls) {
            TlsPort = FreePort();
            if (!MakeCertificates())
                return false;
            MismatchPort = FreePort();
            ExpiredPort = FreePort();
            auto tlsListener = [&](int port, const char* cert) {
                conf << "listener " << port << " 127.0.0.1\n"
                     << "cafile " << dir << "/ca.crt\ncertfile " << dir << "/" << cert << "\nkeyfile " << dir
                     << "/server.key\n";
            };
            tlsListener(TlsPort, "server.crt");
            tlsListener(MismatchPort, "other-name.crt");
            tlsListener(ExpiredPort, "expired.crt");
        }
        return true;
    }

    bool Start() {
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start(Program(), {"-c", Path("mosquitto.conf")});
        if (!Process.waitForStarted(5000))
            return false;
        // Every listener answers before a test connects to one.
        for (int port : {Port, TlsPort, MismatchPort, ExpiredPort})
            if (port != 0 && !WaitFor(
                                 [&] {
                                     QTcpSocket probe;
                                     probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
                                     return probe.waitForConnected(200);
                                 },
                                 5000))
                return false;
        return true;
    }

    void Stop() {
        if (Process.state() == QProcess::NotRunning)
            return;
        // A persistent broker is asked to end (it saves its sessions then), by its process id.
        if (Persistent) {
            Process.terminate();
            if (Process.waitForFinished(5000))
                return;
        }
        Process.kill();
        Process.waitForFinished(5000);
    }

    ~TMosquittoBroker() { Stop(); }

    QString Path(const char* name) const { return Dir.path() + "/" + name; }

    QTemporaryDir Dir;
    QProcess Process;
    int Port = 0;
    int TlsPort = 0;
    int MismatchPort = 0;
    int ExpiredPort = 0;
    bool Persistent = false; // set before Prepare

private:
    bool Run(const QStringList& args) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start("openssl", args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool MakeCertificates() {
        std::ofstream ext(Path("san.ext").toStdString());
        ext << "subjectAltName=IP:127.0.0.1\n";
        ext.close();
        std::ofstream(Path("other-name.ext").toStdString()) << "subjectAltName=DNS:broker.example.net\n";
        // "openssl ca" can date a certificate in the past; its smallest configuration.
        std::ofstream(Path("index.txt").toStdString()).close();
        std::ofstream(Path("ca.cnf").toStdString())
            << "[ca]\ndefault_ca = test\n[test]\ndatabase = " << Dir.path().toStdString()
            << "/index.txt\nnew_certs_dir = " << Dir.path().toStdString()
            << "\nrand_serial = yes\ndefault_md = sha256\npolicy = any\n[any]\ncommonName = supplied\n";
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        return Run(QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", Path("ca.key"), "-out", Path("ca.crt"), "-days", "2", "-subj",
                               "/CN=Brevio test CA"}) &&
               Run(QStringList{"req"} + ec +
                   QStringList{"-keyout", Path("server.key"), "-out", Path("server.csr"), "-subj",
                               "/CN=127.0.0.1"}) &&
               Run({"x509", "-req", "-in", Path("server.csr"), "-CA", Path("ca.crt"), "-CAkey",
                    Path("ca.key"), "-CAcreateserial", "-out", Path("server.crt"), "-days", "2", "-extfile",
                    Path("san.ext")}) &&
               Run(QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", Path("other.key"), "-out", Path("other.crt"), "-days", "2", "-subj",
                               "/CN=Another CA"}) &&
               Run({"req", "-new", "-key", Path("server.key"), "-out", Path("other-name.csr"), "-subj",
                    "/CN=broker.example.net"}) &&
               Run({"x509", "-req", "-in", Path("other-name.csr"), "-CA", Path("ca.crt"), "-CAkey",
                    Path("ca.key"), "-CAcreateserial", "-out", Path("other-name.crt"), "-days", "2",
                    "-extfile", Path("other-name.ext")}) &&
               Run({"ca", "-batch", "-notext", "-config", Path("ca.cnf"), "-cert", Path("ca.crt"), "-keyfile",
                    Path("ca.key"), "-in", Path("server.csr"), "-out", Path("expired.crt"), "-startdate",
                    "20200101000000Z", "-enddate", "20200102000000Z", "-extfile", Path("san.ext")});
    }
};

// A subscriber to everything on the broker, driven by polling from WaitFor.
class TMqttSubscriber {
public:
    struct TMessage {
        std::string Payload;
        bool Retained = false;
    };

    explicit TMqttSubscriber(int port) {
        mosquitto_lib_init();
        // The callbacks get this pointer back as their user data, so the object must stay at one
        // address while the client exists.
        mMosq = mosquitto_new(nullptr, true, this);
        mosquitto_username_pw_set(mMosq, TMosquittoBroker::kUser, TMosquittoBroker::kPassword);
        mosquitto_connect_callback_set(mMosq, [](mosquitto* m, void*, int rc) {
            // Runs when Until processes the broker's reply, so nothing is subscribed before the
            // first Until.
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, "#", 1);
        });
        mosquitto_message_callback_set(mMosq, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* me = static_cast<TMqttSubscriber*>(self);
            TMessage& m = me->Last[msg->topic];
            m.Payload.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
            // Brokers normally set this flag only on a stored message sent because of a new
            // subscription; one published while subscribed arrives with it false.
            m.Retained = msg->retain;
            ++me->Count[msg->topic];
        });
        mosquitto_connect(mMosq, "127.0.0.1", port, 30);
    }
    ~TMqttSubscriber() {
        mosquitto_disconnect(mMosq);
        mosquitto_destroy(mMosq);
    }

    // Reads what arrived, then lets the Qt side run, until pred holds.
    bool Until(const std::function<bool()>& pred, int timeoutMs = 8000) {
        return WaitFor(
            [&] {
                // Waits up to 10 ms for traffic and runs the callbacks on this thread, so pred
                // sees fresh entries and the maps need no lock.
                mosquitto_loop(mMosq, 10, 10);
                return pred();
            },
            timeoutMs);
    }
    bool Has(const std::string& topic) const { return Last.count(topic) > 0; }
    std::string Payload(const std::string& topic) const {
        auto it = Last.find(topic);
        // The marker tells a topic never seen from one whose last payload was empty.
        return it == Last.end() ? std::string("<none>") : it->second.Payload;
    }

    std::map<std::string, TMessage> Last;
    std::map<std::string, int> Count;

private:
    mosquitto* mMosq = nullptr;
};

// A consumer of the archive topic with a session the broker keeps (clean session off,
// a fixed id, QoS 1): it reconnects by itself when the broker comes back and keeps
// every message's payload in arrival order.
class TArchiveConsumer {
public:
    TArchiveConsumer(int port, const std::string& topic) : mTopic(topic) {
        mosquitto_lib_init();
        mMosq = mosquitto_new("archive-consumer", false, this);
        mosquitto_username_pw_set(mMosq, TMosquittoBroker::kUser, TMosquittoBroker::kPassword);
        mosquitto_connect_callback_set(mMosq, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<TArchiveConsumer*>(self)->mTopic.c_str(), 1);
        });
        mosquitto_message_callback_set(mMosq, [](mosquitto*, void* self, const mosquitto_message* msg) {
            static_cast<TArchiveConsumer*>(self)->Payloads.emplace_back(
                static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
        });
        mosquitto_connect(mMosq, "127.0.0.1", port, 30);
    }
    ~TArchiveConsumer() {
        mosquitto_disconnect(mMosq);
        mosquitto_destroy(mMosq);
    }
    bool Until(const std::function<bool()>& pred, int timeoutMs = 15000) {
        return WaitFor(
            [&] {
                if (mosquitto_loop(mMosq, 10, 10) != MOSQ_ERR_SUCCESS)
                    mosquitto_reconnect(mMosq); // the broker is away, or back
                return pred();
            },
            timeoutMs);
    }
    std::vector<std::string> Payloads;

private:
    std::string mTopic;
    mosquitto* mMosq = nullptr;
};
