// The web server's costs, measured on the production path and printed:
//  1. 100 push clients: each packet goes through the shell (its packet handler and
//     loop observers) to the web server, which sends it to every client. Printed:
//     the server thread's CPU time per packet with no client and with 100, side by
//     side, their difference (the push to all 100 together), and the delay from the
//     packet to its message at the clients (median, 99th percentile, worst). The
//     clients run in a second thread with their own event loop.
//  2. /api/current throughput: clients in the second thread ask over keep-alive
//     connections as fast as they are answered; the server has one thread (one core).
//  3. Memory: brevio itself, headless against vpsim, with the server off, on and
//     idle, and on with 100 push clients (VmRSS after the start settles).
// Usage: bench_web [BIN_DIR]   (BIN_DIR holds brevio and vpsim for part 3; default:
// the folder of this program). Everything runs on 127.0.0.1.
#include "uDataFolder.h"
#include "uLoop.h"
#include "uShell.h"
#include "uWebServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Runs the event loop until done() (checked every 5 ms) or limitMs; with no condition
// it only sleeps in the event loop, as brevio does between packets.
// The calling thread's user and system time so far, in ms (10 ms resolution).
std::pair<double, double> ThreadUserSystemMs() {
    std::ifstream f("/proc/thread-self/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t end = stat.rfind(')');
    std::istringstream rest(stat.substr(end + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            user = std::stod(field);
        if (i == 15)
            system = std::stod(field);
    }
    const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return {user * tick, system * tick};
}

void Pump(const std::function<bool()>& done, int limitMs) {
    QEventLoop loop;
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    QTimer check;
    if (done) {
        if (done())
            return;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        check.start(5);
    }
    loop.exec();
}

constexpr int kClients = 100;
constexpr int kPackets = 300;

// Packet i carries Time = base + i seconds; the clients find i from "time_ms".
struct TShared {
    std::vector<Clock::time_point> Sent = std::vector<Clock::time_point>(kPackets);
    std::vector<double> DelaysMs;
    std::mutex Lock;
    std::atomic<int> Connected{0};
    std::atomic<int> Received{0};
    std::atomic<int> MessageBytes{0};
    int64_t BaseMs = 0;
};

class TPushClients : public QObject {
public:
    TPushClients(uint16_t port, TShared& shared) : mPort(port), mShared(shared) {}
    void Open() {
        for (int i = 0; i < kClients; ++i) {
            auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            connect(ws, &QWebSocket::connected, this, [this] { ++mShared.Connected; });
            // Refused while the others were still being upgraded: again shortly, as
            // the page does.
            connect(ws, &QWebSocket::disconnected, this, [this, ws] {
                QTimer::singleShot(200, ws, [this, ws] {
                    ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(mPort)));
                });
            });
            connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString& m) { Message(m); });
            ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(mPort)));
        }
    }

private:
    void Message(const QString& m) {
        const auto now = Clock::now();
        const int at = m.indexOf(QLatin1String("\"time_ms\":"));
        if (at < 0)
            return;
        const int64_t ms = m.mid(at + 10, 13).toLongLong();
        const int64_t i = (ms - mShared.BaseMs) / 1000;
        if (i < 0 || i >= kPackets)
            return; // the message sent at connect
        std::lock_guard<std::mutex> g(mShared.Lock);
        mShared.DelaysMs.push_back(std::chrono::duration<double, std::milli>(now - mShared.Sent[i]).count());
        ++mShared.Received;
        mShared.MessageBytes = static_cast<int>(m.toUtf8().size());
    }
    uint16_t mPort;
    TShared& mShared;
};

class THttpClients : public QObject {
public:
    THttpClients(uint16_t port, int connections) : mPort(port), mConnections(connections) {}
    void Start() {
        for (int i = 0; i < mConnections; ++i) {
            auto* s = new QTcpSocket(this);
            auto buffer = std::make_shared<QByteArray>();
            connect(s, &QTcpSocket::connected, this, [this, s] { Ask(s); });
            connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
                *buffer += s->readAll();
                // One reply: its head and as many body bytes as it announces.
                for (;;) {
                    const int end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const int at = buffer->indexOf("Content-Length: ");
                    const int length = buffer->mid(at + 16, buffer->indexOf("\r\n", at) - at - 16).toInt();
                    if (buffer->size() < end + 4 + length)
                        return;
                    buffer->remove(0, end + 4 + length);
                    ++Done;
                    if (!mStop)
                        Ask(s);
                }
            });
            s->connectToHost(QHostAddress::LocalHost, mPort);
        }
    }
    void Stop() { mStop = true; }
    std::atomic<int64_t> Done{0};

private:
    void Ask(QTcpSocket* s) { s->write("GET /api/current HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }
    uint16_t mPort;
    int mConnections;
    std::atomic<bool> mStop{false};
};

// The kernel's own share, for comparison in the same run: the same number of
// bytes written with a bare send() to each of 100 loopback connections whose other
// ends a second thread reads, at the same pace. On loopback the sender's CPU also
// carries the receivers' side of TCP, so this is the floor for any server here.
void PlainSendFloor(int messageBytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, kClients) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::printf("  plain send() floor: no loopback socket; skipped\n");
        return;
    }
    std::vector<int> clients, servers;
    for (int i = 0; i < kClients; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            break;
        clients.push_back(c);
        servers.push_back(::accept(listener, nullptr, nullptr));
    }
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        const int poller = ::epoll_create1(0);
        for (int c : clients) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = c;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, c, &e);
        }
        std::vector<char> buffer(65536);
        epoll_event ready[128];
        while (!stop) {
            const int n = ::epoll_wait(poller, ready, 128, 50);
            for (int i = 0; i < n; ++i)
                (void)!::read(ready[i].data.fd, buffer.data(), buffer.size());
        }
        ::close(poller);
    });
    const std::vector<char> message(static_cast<size_t>(std::max(messageBytes, 1)), 'x');
    const double start = ThreadCpuMs();
    for (int p = 0; p < kPackets; ++p) {
        for (int s : servers)
            (void)::send(s, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double ms = ThreadCpuMs() - start;
    stop = true;
    reader.join();
    for (int fd : clients)
        ::close(fd);
    for (int fd : servers)
        ::close(fd);
    ::close(listener);
    std::printf("  for comparison, a bare send() of %d bytes to each of %zu loopback connections: %.3f ms "
                "per packet\n",
                messageBytes, servers.size(), ms / kPackets);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void PushAndThroughput() {
    TShell shell;
    TWebServer web(shell);
    if (!web.Start("127.0.0.1", 0)) {
        std::printf("web server did not start\n");
        return;
    }
    const uint16_t port = web.Port();
    TShared shared;
    shared.BaseMs = 1781524800000 + kPackets * 1000; // 2026-06-15 12:00:00 UTC, then kPackets s
    QThread clientThread;
    clientThread.start();
    TTestLoop::Seed(7);
    TTestLoop loop;
    loop.Generate(nullptr);
    // The same packets twice: first with no push client (the shell's own work per
    // packet, the data files included), then with the 100 connected; the difference
    // is what the push costs.
    auto runPackets = [&](bool timed) {
        for (int i = 0; i < kPackets; ++i) {
            loop.Generate(&loop);
            // The timed packets follow the others, so a message from the first run
            // (the one sent at connect) falls outside the clients' count.
            loop.Time = 46188.5 + static_cast<double>(timed ? kPackets + i : i) / 86400.0;
            if (timed)
                shared.Sent[i] = Clock::now();
            shell.StationLoopReceived(nullptr, &loop);
            // Until the next packet (a fast console sends every 0.6 s; here 20 ms),
            // the event loop writes what was queued.
            Pump({}, 20);
        }
    };
    // The idle event loop's own share over the same time, to take it out.
    auto idleCpuMs = [] {
        const double start = ThreadCpuMs();
        for (int i = 0; i < kPackets; ++i)
            Pump({}, 20);
        return ThreadCpuMs() - start;
    };
    const double aloneStart = ThreadCpuMs();
    runPackets(false);
    const double aloneMs = ThreadCpuMs() - aloneStart;
    const double idleAloneMs = idleCpuMs();

    auto* push = new TPushClients(port, shared);
    push->moveToThread(&clientThread);
    QMetaObject::invokeMethod(push, [push] { push->Open(); });
    Pump([&] { return web.PushClients() == kClients && shared.Connected == kClients; }, 20000);
    std::printf("push clients connected: %zu\n", web.PushClients());
    Pump({}, 300); // the messages sent at connect go out

    const auto startSplit = ThreadUserSystemMs();
    const double startCpu = ThreadCpuMs();
    runPackets(true);
    Pump([&] { return shared.Received >= kPackets * kClients; }, 5000);
    const double cpuMs = ThreadCpuMs() - startCpu;
    const auto endSplit = ThreadUserSystemMs();
    const double idleMs = idleCpuMs();
    std::vector<double> delays;
    {
        std::lock_guard<std::mutex> g(shared.Lock);
        delays = shared.DelaysMs;
    }
    std::printf("push, %d clients, %d packets: messages received %d of %d\n", kClients, kPackets,
                shared.Received.load(), kPackets * kClients);
    const double alone = (aloneMs - idleAloneMs) / kPackets;
    const double with = (cpuMs - idleMs) / kPackets;
    std::printf("  server CPU per packet: %.3f ms with no push client, %.3f ms with %d; the push to all "
                "%d: %.3f ms (loop idle share %.3f / %.3f ms taken out; target < 1 ms)\n",
                alone, with, kClients, kClients, with - alone, idleAloneMs / kPackets, idleMs / kPackets);
    std::printf(
        "  of which in the kernel (system time): %.0f %% (user %.0f ms, system %.0f ms in all)\n",
        100.0 * (endSplit.second - startSplit.second) /
            std::max(1.0, (endSplit.first - startSplit.first) + (endSplit.second - startSplit.second)),
        endSplit.first - startSplit.first, endSplit.second - startSplit.second);
    std::printf("  delay packet -> client: median %.2f ms, p99 %.2f ms, max %.2f ms (target p99 < 50 ms)\n",
                Percentile(delays, 0.5), Percentile(delays, 0.99), Percentile(delays, 1.0));
    PlainSendFloor(shared.MessageBytes.load());
    QMetaObject::invokeMethod(
        push, [push] { delete push; }, Qt::BlockingQueuedConnection);

    // Throughput of /api/current (the push clients are gone).
    Pump([&] { return web.PushClients() == 0; }, 5000);
    auto* http = new THttpClients(port, 8);
    http->moveToThread(&clientThread);
    QMetaObject::invokeMethod(http, [http] { http->Start(); });
    Pump({}, 500); // warm up
    const int64_t before = http->Done;
    const double cpuBefore = ThreadCpuMs();
    QElapsedTimer t;
    t.start();
    Pump({}, 3000);
    const double seconds = static_cast<double>(t.elapsed()) / 1000.0;
    const int64_t done = http->Done - before;
    const double cpu = ThreadCpuMs() - cpuBefore;
    http->Stop();
    std::printf("/api/current, 8 keep-alive connections: %.0f requests/s, server CPU %.1f us per request "
                "(%.0f requests/s per core; target > 5000)\n",
                static_cast<double>(done) / seconds,
                cpu * 1000.0 / static_cast<double>(std::max<int64_t>(done, 1)),
                static_cast<double>(done) / (cpu / 1000.0));
    QMetaObject::invokeMethod(
        http, [http] { delete http; }, Qt::BlockingQueuedConnection);
    clientThread.quit();
    clientThread.wait();
}

// ---- part 3: brevio's memory ----

long RssKb(qint64 pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

uint16_t FreePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

long BrevioRss(const QString& bin, uint16_t consolePort, bool web, int clients) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("bench-web-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const uint16_t webPort = FreePort();
    std::ofstream(dir / "Tolvane.ini")
        << "[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nTcpAddress=127.0.0.1\n"
           "TcpPort="
        << consolePort << "\nAutoConnect=1\n[Web]\nWebEnabled=" << (web ? 1 : 0) << "\nWebPort=" << webPort
        << "\n";
    QProcess brevio;
    brevio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    brevio.start(bin + "/brevio",
                 {"--headless", "--quiet", "--data-dir", QString::fromStdString(dir.string())});
    brevio.waitForStarted();
    Pump({}, 8000); // connect, archive, a few packets
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    for (int i = 0; i < clients; ++i) {
        sockets.push_back(std::make_unique<QWebSocket>());
        sockets.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(webPort)));
    }
    Pump({}, clients ? 6000 : 0);
    const long rss = RssKb(brevio.processId());
    sockets.clear();
    brevio.terminate();
    brevio.waitForFinished(5000);
    std::filesystem::remove_all(dir);
    return rss;
}

void Memory(const QString& bin) {
    if (!std::filesystem::exists((bin + "/brevio").toStdString()) ||
        !std::filesystem::exists((bin + "/vpsim").toStdString())) {
        std::printf("memory: brevio or vpsim not found in %s; skipped\n", bin.toLocal8Bit().constData());
        return;
    }
    const uint16_t consolePort = FreePort();
    QProcess vpsim;
    vpsim.start(bin + "/vpsim",
                {"--tcp", QStringLiteral("127.0.0.1:%1").arg(consolePort), "--interval", "1000"});
    vpsim.waitForStarted();
    Pump({}, 500);
    const long off = BrevioRss(bin, consolePort, false, 0);
    const long idle = BrevioRss(bin, consolePort, true, 0);
    const long busy = BrevioRss(bin, consolePort, true, kClients);
    std::printf("brevio RSS: server off %ld kB, on and idle %ld kB (+%ld kB), on with %d push clients %ld kB "
                "(+%ld kB; target < +10240 kB)\n",
                off, idle, idle - off, kClients, busy, busy - off);
    vpsim.terminate();
    vpsim.waitForFinished(5000);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The shell writes its data files as it would in brevio: into a scratch data folder,
    // never into the folder the benchmark was started from.
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("bench-web-data-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    TDataFolder::SetDataFolder(data.string());
    PushAndThroughput();
    TDataFolder::ResetForTests();
    std::filesystem::remove_all(data);
    Memory(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath());
    return 0;
}
