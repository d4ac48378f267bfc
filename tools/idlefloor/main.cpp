// The floor under headless brevio's idle cost: a Qt event loop woken by a TCP
// connection's bytes, reading them as the console link does, and (with a file name)
// rewriting that file at every arrival through the same commit that keeps data.csv whole
// for its readers. Whatever brevio costs beyond this is its own work.
//
//     idlefloor PORT [FILE]
#include "uFileCommit.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: idlefloor PORT [FILE]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string file = argc > 2 ? argv[2] : "";
    // A line of data.csv's length, its figures changing as a real one's do: a figure that
    // gains or loses a digit makes it a byte longer or shorter, as every other line here.
    unsigned count = 0;
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        const QByteArray bytes = socket.readAll();
        if (file.empty() || bytes.isEmpty())
            return;
        std::string line(149 + (++count % 2), '0');
        const std::string figures = std::to_string(count);
        line.replace(0, figures.size(), figures);
        std::string error;
        if (!CommitFile(file, line, error, TCommitMode::Rewritten))
            std::fprintf(stderr, "idlefloor: %s\n", error.c_str());
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &app, &QCoreApplication::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &app, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // the measurement is over
        std::fprintf(stderr, "idlefloor: %s\n", socket.errorString().toLocal8Bit().constData());
        app.exit(1);
    });
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    return app.exec();
}
