// A real, throw-away PostgreSQL server for the tests: a cluster made by initdb in a
// temporary folder, started on a free loopback port with a password login for the
// user "brevio", ended by its process id. Run by root (as CI is), the server runs as
// the system user "postgres", which the server insists on.
#pragma once

#include "IntegrationSupport.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

class TPostgresServer {
public:
    static constexpr const char* kUser = "brevio";
    static constexpr const char* kPassword = "Db-s3cret-pw";

    static QString BinDir() {
        for (const QString& v :
             QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            if (QFile::exists("/usr/lib/postgresql/" + v + "/bin/initdb"))
                return "/usr/lib/postgresql/" + v + "/bin";
        return {};
    }
    static bool Available() { return !BinDir().isEmpty() && (getuid() != 0 || getpwnam("postgres")); }

    // initdb as the user the server will run as.
    bool Prepare() {
        Data = Dir.path() + "/data";
        std::ofstream(Dir.path().toStdString() + "/pw") << kPassword << "\n";
        if (getuid() == 0) {
            const passwd* pg = getpwnam("postgres");
            if (!pg || chown(Dir.path().toUtf8().constData(), pg->pw_uid, pg->pw_gid) != 0 ||
                chown((Dir.path() + "/pw").toUtf8().constData(), pg->pw_uid, pg->pw_gid) != 0)
                return false;
        }
        QProcess init;
        init.setProcessChannelMode(QProcess::MergedChannels);
        StartAs(init, BinDir() + "/initdb",
                {"-D", Data, "-U", kUser, "--pwfile", Dir.path() + "/pw", "--auth-host=scram-sha-256",
                 "--auth-local=scram-sha-256", "-E", "UTF8", "--no-sync"});
        if (!init.waitForFinished(120000) || init.exitCode() != 0) {
            Output = init.readAll().toStdString();
            return false;
        }
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        Port = probe.serverPort();
        return true;
    }

    bool Start() {
        Server.setProcessChannelMode(QProcess::MergedChannels);
        // Durability is not what these tests look at: no flushes, a faster cluster.
        StartAs(Server, BinDir() + "/postgres",
                QStringList{"-D", Data, "-p", QString::number(Port), "-k", Dir.path(), "-h", "127.0.0.1",
                            "-c", "fsync=off", "-c", "full_page_writes=off", "-c", "synchronous_commit=off"} +
                    Options);
        if (!Server.waitForStarted(10000))
            return false;
        return WaitFor([&] { return Query("SELECT 1") == "1"; }, 30000);
    }

    // A fast shutdown by the server's process id.
    void Stop() {
        if (Server.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(Server.processId()), SIGINT);
        if (!Server.waitForFinished(15000)) {
            Server.kill();
            Server.waitForFinished(5000);
        }
    }
    ~TPostgresServer() { Stop(); }

    std::string Url() const {
        return "postgresql://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(Port) + "/postgres";
    }

    // The first value of a query's first row ("" when none or on an error, in Error).
    std::string Query(const std::string& sql) {
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(Port) +
                                     " dbname=postgres user=" + kUser + " password=" + kPassword +
                                     " connect_timeout=5";
        PGconn* c = PQconnectdb(conninfo.c_str());
        std::string out;
        if (PQstatus(c) == CONNECTION_OK) {
            PGresult* r = PQexec(c, sql.c_str());
            const ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
                out = PQgetvalue(r, 0, 0);
            Error = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK ? "" : PQresultErrorMessage(r);
            PQclear(r);
        } else {
            Error = PQerrorMessage(c);
        }
        PQfinish(c);
        return out;
    }

    QTemporaryDir Dir;
    QString Data;
    QProcess Server;
    int Port = 0;
    QStringList Options; // more server settings ("-c", "max_connections=250"), set before Start
    std::string Output, Error;

private:
    // Root runs the server's programs as "postgres" (setpriv execs them, so the process
    // id is the server's own).
    static void StartAs(QProcess& p, const QString& program, const QStringList& args) {
        if (getuid() == 0)
            p.start("setpriv",
                    QStringList{"--reuid=postgres", "--regid=postgres", "--init-groups", program} + args);
        else
            p.start(program, args);
    }
};
