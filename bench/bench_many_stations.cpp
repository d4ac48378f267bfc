// Many stations delivering into one broker and one database server, measured on the
// production paths: N stations (default 100) in this one process, each with a history
// store, an MQTT publisher (its archive topic a QoS 1 delivery) and a database copy of
// its own, write one archive record a minute for M minutes (default 3) into one local
// mosquitto and one local PostgreSQL (both started here on free loopback ports and ended
// by their process ids). A consumer with a session the broker keeps counts what arrives.
// Printed: whether every record arrived (broker and server), and the CPU the broker, the
// server and this process spent per record.
// Usage: bench_many_stations [stations] [minutes]
#include "BenchShellHost.h"
#include "MosquittoBroker.h"
#include "PostgresServer.h"
#include "uArchiveSeed.h"
#include "uDbDelivery.h"
#include "uHistoryStore.h"
#include "uMqttMosquitto.h"
#include "uMqttPublisher.h"
#include "uPgSink.h"
#include "uQtPlatformTimer.h"
#include "uSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User and system time of a process, in seconds (0 when it is gone).
double ProcessCpu(qint64 pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line))
        return 0;
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && in >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

qint64 ParentOf(qint64 pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line))
        return -1;
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::string state;
    qint64 parent = -1;
    in >> state >> parent;
    return parent;
}

// The server and every backend it started.
double ServerCpu(qint64 postmaster) {
    double sum = ProcessCpu(postmaster);
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && ParentOf(pid) == postmaster)
            sum += ProcessCpu(pid);
    }
    return sum;
}

bool Until(const std::function<bool()>& pred, int timeoutMs, const std::function<void()>& each = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (each)
            each();
        // Sleeps until an event (the consumer's own wait above bounds the time between).
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct TStationUnderTest {
    int Index = 0;
    std::unique_ptr<TSettings> Settings;
    std::unique_ptr<THistoryStore> Store;
    TBenchHost Host;
    std::unique_ptr<TMqttPublisher> Mqtt;
    std::unique_ptr<TDbDelivery> Db;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TQtPlatformTimer::InstallFactory();
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it is printed
    // Wakes the waits a few times a second to read the consumer's messages.
    QTimer wake;
    wake.start(100);
    const int stations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int minutes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!TMosquittoBroker::Available() || !TPostgresServer::Available()) {
        std::printf(
            "bench_many_stations: mosquitto or PostgreSQL is not installed (scripts/setup installs them)\n");
        return 1;
    }
    TMosquittoBroker broker;
    TPostgresServer server;
    server.Options = {"-c", "max_connections=" + QString::number(stations + 20)};
    if (!broker.Prepare(false) || !broker.Start() || !server.Prepare() || !server.Start()) {
        std::printf("bench_many_stations: the broker or the server did not start\n%s\n",
                    server.Output.c_str());
        return 1;
    }
    TArchiveConsumer consumer(broker.Port, "bench/+/archive");
    QTemporaryDir dir;
    std::vector<std::unique_ptr<TStationUnderTest>> all;
    for (int i = 0; i < stations; ++i) {
        auto s = std::make_unique<TStationUnderTest>();
        s->Index = i;
        const QString folder = dir.path() + "/st" + QString::number(i);
        QDir().mkpath(folder);
        s->Settings = std::make_unique<TSettings>((folder + "/Tolvane.ini").toStdString());
        TSettings& t = *s->Settings;
        t.MqttEnabled = true;
        t.MqttHost = "127.0.0.1";
        t.MqttPort = broker.Port;
        t.MqttUser = TMosquittoBroker::kUser;
        t.MqttPassword = TMosquittoBroker::kPassword;
        t.MqttClientId = "bench-st" + std::to_string(i);
        t.MqttTopic = "bench/st" + std::to_string(i);
        t.MqttDiscovery = false;
        t.DbEnabled = true;
        t.DbUrl = server.Url();
        t.DbPassword = TPostgresServer::kPassword;
        t.DbStation = "st" + std::to_string(i);
        std::string error;
        s->Store = THistoryStore::OpenWriter((folder + "/history.sqlite").toStdString(), nullptr, &error);
        s->Mqtt =
            std::make_unique<TMqttPublisher>(s->Host, t, [] { return std::make_unique<TMqttMosquitto>(); });
        s->Mqtt->SetHistory(s->Store.get());
        s->Db = std::make_unique<TDbDelivery>(t, [] { return std::make_unique<TPgSink>(); });
        s->Db->SetHistory(s->Store.get());
        all.push_back(std::move(s));
    }
    // Each store holds one record before the start: the deliveries begin after it.
    const int64_t start = (static_cast<int64_t>(std::time(nullptr)) / 60 - 1) * 60;
    auto record = [&](TStationUnderTest& s, int n) {
        THistoryRecord r;
        r.Time = start + 60 * n;
        r.Interval = 1;
        r.Values.fill(kHistoryNoData);
        // A value of its own at each station, so the consumer can tell the messages apart.
        r.Values[static_cast<int>(THistoryField::TempOut)] = 50.0 + n + 0.1 * s.Index;
        s.Store->Insert({r});
        s.Mqtt->ArchiveRecord(ArchiveSampleOf(r.Time, r.Interval, r.Values));
        s.Db->ArchiveRecord();
    };
    for (auto& s : all)
        record(*s, 0);
    for (auto& s : all) {
        s->Mqtt->Start();
        s->Db->Start();
    }
    const bool up = Until(
        [&] {
            for (auto& s : all)
                if (!s->Mqtt->Connected() || !s->Db->Connected())
                    return false;
            return true;
        },
        120000, [&] { consumer.Until([] { return true; }, 0); });
    std::printf("%d stations connected to the broker and the server: %s\n", stations, up ? "yes" : "NO");

    const double broker0 = ProcessCpu(broker.Process.processId());
    const double server0 = ServerCpu(server.Server.processId());
    const double self0 = CpuSeconds();
    const size_t seen0 = consumer.Payloads.size();
    for (int n = 1; n <= minutes; ++n) {
        // One archive record a minute at each station, as a 1-minute interval writes them.
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (auto& s : all)
            record(*s, n);
        Until([&] { return std::chrono::steady_clock::now() >= due; }, 61000,
              [&] { consumer.Until([] { return true; }, 0); });
        std::printf("minute %d: %zu archive messages received so far\n", n, consumer.Payloads.size() - seen0);
    }
    const int64_t want = static_cast<int64_t>(stations) * minutes;
    const std::string countSql =
        "SELECT count(*) FROM brevio_archive WHERE time > to_timestamp(" + std::to_string(start) + ")";
    Until(
        [&] {
            return consumer.Payloads.size() - seen0 >= static_cast<size_t>(want) &&
                   server.Query(countSql) == std::to_string(want);
        },
        180000, [&] { consumer.Until([] { return true; }, 0); });
    std::printf("waited for the deliveries\n");
    const double brokerCpu = ProcessCpu(broker.Process.processId()) - broker0;
    const double serverCpu = ServerCpu(server.Server.processId()) - server0;
    const double selfCpu = CpuSeconds() - self0;
    std::set<std::string> distinct(consumer.Payloads.begin() + static_cast<std::ptrdiff_t>(seen0),
                                   consumer.Payloads.end());
    std::string held = server.Query(countSql);
    if (held.empty())
        held = "? (" + server.Error + ")";
    std::printf(
        "records written: %lld; the broker's consumer received %zu (%zu distinct); the server holds %s\n",
        static_cast<long long>(want), consumer.Payloads.size() - seen0, distinct.size(), held.c_str());
    std::printf("CPU per record: broker %.3f ms, server %.3f ms, the %d stations' process %.3f ms\n",
                brokerCpu * 1000 / static_cast<double>(want), serverCpu * 1000 / static_cast<double>(want),
                stations, selfCpu * 1000 / static_cast<double>(want));
    for (auto& s : all) {
        s->Db->Stop();
        s->Mqtt->Stop();
    }
    return 0;
}
