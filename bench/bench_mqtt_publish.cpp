// The cost of MQTT publishing, measured on the production path against a real local
// mosquitto broker (started here on a free loopback port, ended by its process id):
// the CPU time to build one state message alone, and to build and publish one through
// the publisher and libmosquitto with the event loop sending it; and the memory the
// process grows by from before the MQTT client exists to after 20000 messages.
// Targets: under 50 µs per published state message, under 3 MB extra memory.
#include "BenchShellHost.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uMqttMessages.h"
#include "uMqttMosquitto.h"
#include "uMqttPublisher.h"
#include "uQtPlatformTimer.h"
#include "uSettings.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long RssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void Pump(int ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TQtPlatformTimer::InstallFactory();
    QString mosquitto = QStandardPaths::findExecutable("mosquitto");
    if (mosquitto.isEmpty())
        mosquitto = QStandardPaths::findExecutable("mosquitto", {"/usr/sbin", "/usr/local/sbin"});
    if (mosquitto.isEmpty()) {
        std::printf(
            "bench_mqtt_publish: mosquitto is not installed (scripts/setup installs it); nothing measured\n");
        return 0;
    }
    QTemporaryDir dir;
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    {
        std::ofstream conf((dir.path() + "/m.conf").toStdString());
        conf << "allow_anonymous true\npersistence false\nlistener " << port << " 127.0.0.1\n";
    }
    QProcess broker;
    broker.start(mosquitto, {"-c", dir.path() + "/m.conf"});
    for (int i = 0; i < 100; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        if (s.waitForConnected(100))
            break;
    }

    TSettings settings((dir.path() + "/Tolvane.ini").toStdString());
    settings.MqttEnabled = true;
    settings.MqttHost = "127.0.0.1";
    settings.MqttPort = port;
    settings.MqttInterval = 0;
    settings.WunderId = "BENCH1";
    TBenchHost host;
    TLoop& l = host.Loop;
    l.Time = 46188.5;
    l.Sensors = {};
    l.Sensors.Barometer = 29.92f;
    l.Sensors.TempOut = 68.2f;
    l.Sensors.HumOut = 63;
    l.Sensors.TempIn = 71.4f;
    l.Sensors.HumIn = 41;
    l.Sensors.WindSpeed = 7;
    l.Sensors.WindDir = 225;
    l.Sensors.Solar = 512;
    l.Sensors.UvIndex = 4.5f;
    l.Console.RainDay = 0.1f;
    l.Console.RainYear = 12.3f;
    l.Console.Voltage = 4.7f;
    l.DewPoint = 55;
    l.StationPressure = 29.1f;

    // Building the message alone.
    constexpr int kBuild = 20000;
    TStatsData stats;
    size_t bytes = 0;
    double t0 = CpuSeconds();
    for (int i = 0; i < kBuild; ++i) {
        l.Sensors.TempOut = 60.0f + static_cast<float>(i % 200) * 0.1f;
        bytes += mqtt::StateJson(l, &stats, settings).size();
    }
    const double buildUs = (CpuSeconds() - t0) * 1e6 / kBuild;

    const long rssBefore = RssKb();
    constexpr int kPublish = 20000;
    double publishUs = 0;
    uint64_t dropped = 0;
    {
        TMqttPublisher publisher(host, settings, [] { return std::make_unique<TMqttMosquitto>(); });
        publisher.Start();
        for (int i = 0; i < 500 && !publisher.Connected(); ++i)
            Pump(10);
        if (!publisher.Connected()) {
            std::printf("bench_mqtt_publish: no connection to the local broker\n");
            broker.kill();
            broker.waitForFinished();
            return 1;
        }
        t0 = CpuSeconds();
        for (int i = 0; i < kPublish; ++i) {
            l.Sensors.TempOut = 60.0f + static_cast<float>(i % 200) * 0.1f;
            l.Time += 2.0 / 86400.0;
            publisher.LoopReceived(l);
            if (i % 50 == 0)
                Pump(0); // what is left to send goes out from the event loop, as in brevio
        }
        Pump(0);
        publishUs = (CpuSeconds() - t0) * 1e6 / kPublish;
        dropped = publisher.DroppedStates();
        const long rssAfter = RssKb();
        std::printf("bench_mqtt_publish: state message %zu bytes\n", bytes / kBuild);
        std::printf("bench_mqtt_publish: build only      %.2f us CPU per state message (%d messages)\n",
                    buildUs, kBuild);
        std::printf(
            "bench_mqtt_publish: build + publish %.2f us CPU per state message (%d messages, %llu dropped "
            "while the broker lagged; target < 50 us)\n",
            publishUs, kPublish, static_cast<unsigned long long>(dropped));
        std::printf("bench_mqtt_publish: memory grew by %ld kB from before the client to after %d messages "
                    "(target < 3072 kB)\n",
                    rssAfter - rssBefore, kPublish);
        publisher.Stop();
    }
    broker.kill();
    broker.waitForFinished();
    return 0;
}
