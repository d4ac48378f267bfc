// vpsim: a Davis Vantage console on a TCP port (as a network data logger) or on a
// pseudo-terminal (as a serial logger), for machines without a console, for the
// integration tests and for breaking things on purpose.
#include "uQtPlatformTimer.h"
#include "uSharedTimer.h"
#include "uVpSetup.h"
#include "uVpSimConsole.h"
#include "uVpSimFrontEnds.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

const char* const kHelp = R"(Usage: vpsim (--tcp HOST:PORT | --pty | --pty-link PATH) [options]

A simulated Davis Vantage Pro2 console. It answers the console's commands with
the console's framing and CRCs, streams LOOP packets from a drifting weather
model (daily temperature cycle, gusty wind, passing showers), keeps its own
clock, dozes off when left alone, and shows faults on demand.

Links (at least one; both may be given):
  --tcp HOST:PORT       listen as a network data logger; PORT 0 picks a free port.
                        Prints "tcp ADDRESS:PORT" on stdout. One client at a time:
                        a new connection replaces the old one; a client that
                        disconnects and comes back is served again.
  --pty                 open a pseudo-terminal as a serial data logger.
                        Prints "pty SLAVE-PATH" on stdout.
  --pty-link PATH       as --pty, and make PATH a symbolic link to the slave
                        (an existing symbolic link there is replaced; it is
                        removed at exit).

Console:
  --interval MS         time between LOOP packets (default 2000)
  --sleep-after MS      the console dozes off after MS without input (default
                        120000; 0 never). A sleeping console answers only a line
                        end; the rest of any other line is lost.
  --seed N              seed of the weather model and of the faults (default:
                        random; printed with --verbose)
  --clock-offset S      the console clock starts S seconds ahead of local time
                        (negative: behind; default 0)
  --clock-drift PPM     the console clock gains PPM parts per million (default 0)
  --station-type N      the byte WRD answers (default 16, Vantage Pro2)
  --archive-interval MIN  the console writes an archive record every MIN
                        minutes (1, 5, 10, 15, 30, 60 or 120; default 5); the
                        archive (a ring of 2560 records) starts with the last
                        3 days from the weather model
  --firmware X.YY       the firmware version NVER gives (default 1.90); before
                        1.90 the console does not know LPS and answers "!"
  --eeprom FILE         write the console's 4096-byte EEPROM image to FILE at
                        start and after every change a command makes (for
                        looking at what a setup program wrote)
  --prefill-days N      the archive starts with the last N days instead (0 to
                        60; the ring keeps its newest 2560 records: 8.9 days
                        at 5 minutes, 17.8 at 10)

Commands understood: the wake-up (a line end, also several in a row), TEST,
WRD 0x12 0x4D, VER, NVER, RXCHECK, STRMON, STRMOFF, LOOP n, LPS mask n (mask 1
LOOP, 2 LOOP2, 3 both in turn), EEBRD addr count
(hexadecimal, with or without a blank and leading zeros), GETEE, BARDATA,
BARREAD, CALOFF, GETTIME, SETTIME (ACK, then the six time bytes and their CRC,
ACK), DMP and DMPAFT (ACK; for DMPAFT the date block and its CRC, "!" on a bad
CRC, then ACK and the page count; each page on ACK, again on NAK 0x15, ESC
ends the download), PXVFLON, PXVFLOFF, and the setup and maintenance commands:
EEBWR addr n (ACK, then the n bytes and their CRC, ACK; CANCEL 0x18 on a bad
CRC), EEWR, NEWSETUP (writes to the location, transmitter, setup-bits and
temperature-logging bytes take effect only after it), SETPER, CLRLOG, START,
STOP, BAR=bar elevation, PUTRAIN, PUTET, LAMPS, CLRHIGHS, CLRLOWS, HILOWS
(the day's, month's and year's extremes the console saw). Anything else gets
"!". Any byte ends a running LOOP stream.

Faults:
  --fault-silent        hear everything, answer nothing
  --fault-late MS       every reply leaves MS late
  --fault-crc RATE      a share (0..1) of binary blocks (LOOP packets, GETTIME,
                        EEBRD, GETEE) goes out with a broken CRC
  --fault-garbage RATE  a share (0..1) of replies and packets comes after 1-8
                        bytes of line noise
  --fault-chunk N       replies leave in pieces of N bytes ...
  --fault-chunk-gap MS  ... MS apart (default 20)
  --fault-reject CMD    answer "!" to the command word CMD (repeat the option or
                        separate words with commas; "*" rejects every command)
  --fault-drop-after N  close the TCP connection after N LOOP packets on it
                        (every new connection again); on a pty the stream stops
  --fault-stop-after N  every LOOP stream stops silently after N packets
  --fault-archive-crc N archive page N of every download (1 = the first) goes
                        out with a broken CRC the first time it is sent
  --fault-archive-lost N archive page N of every download never comes

Other:
  --verbose             log what is heard and served on stderr
  --help                this text

Ctrl-C or SIGTERM ends vpsim cleanly (exit code 0). Exit code 2: bad options;
1: the link could not be opened.
)";

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    // Only an async-signal-safe write; the event loop does the rest.
    const char c = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &c, 1);
    errno = saved;
}

struct TArgs {
    std::string TcpHost;
    int TcpPort = -1;
    bool Pty = false;
    std::string PtyLink;
    std::string EepromFile;
    bool Verbose = false;
    bool SeedGiven = false;
    TVpSimOptions Options;
    TVpSimFaults Faults;
};

[[noreturn]] void Usage(const std::string& message) {
    std::fprintf(stderr, "vpsim: %s\nTry 'vpsim --help'.\n", message.c_str());
    std::exit(2);
}

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v > max)
        return false;
    value = v;
    return true;
}

bool ParseDouble(const std::string& text, double& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0';
}

TArgs ParseArgs(int argc, char** argv) {
    // Every option takes its value as "--opt VALUE" or "--opt=VALUE"; the texts
    // are checked here, with messages that say what was expected.
    struct TOpt {
        const char* Name;
        const char* Value; // empty for a switch
    };
    static const TOpt kOptions[] = {
        {"tcp", "HOST:PORT"},       {"pty", ""},
        {"pty-link", "PATH"},       {"interval", "MS"},
        {"sleep-after", "MS"},      {"seed", "N"},
        {"clock-offset", "S"},      {"clock-drift", "PPM"},
        {"station-type", "N"},      {"archive-interval", "MIN"},
        {"prefill-days", "N"},      {"fault-silent", ""},
        {"firmware", "X.YY"},       {"eeprom", "FILE"},
        {"fault-late", "MS"},       {"fault-crc", "RATE"},
        {"fault-garbage", "RATE"},  {"fault-chunk", "N"},
        {"fault-chunk-gap", "MS"},  {"fault-reject", "CMD"},
        {"fault-drop-after", "N"},  {"fault-stop-after", "N"},
        {"fault-archive-crc", "N"}, {"fault-archive-lost", "N"},
    };
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const TOpt& o : kOptions)
        parser.addOption(*o.Value ? QCommandLineOption(o.Name, "", o.Value) : QCommandLineOption(o.Name));
    parser.addOption(QCommandLineOption(QStringList{"h", "help"}));
    parser.addOption(QCommandLineOption(QStringList{"v", "verbose"}));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().first();
            Usage("unknown option \"" + std::string(name.size() == 1 ? "-" : "--") + name.toStdString() +
                  "\"");
        }
        // "Missing value after '--tcp'." and the like.
        Usage(parser.errorText().toStdString());
    }
    if (parser.isSet("help")) {
        std::fputs(kHelp, stdout);
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty())
        Usage("unexpected argument \"" + parser.positionalArguments().first().toStdString() + "\"");

    TArgs a;
    std::string opt;
    auto given = [&](const char* name) {
        opt = std::string("--") + name;
        return parser.isSet(name);
    };
    auto text = [&](const char* name) { return parser.value(name).toStdString(); };
    auto number = [&](const char* what, uint64_t max) -> uint64_t {
        const std::string t = text(opt.c_str() + 2);
        uint64_t v = 0;
        if (!ParseUnsigned(t, max, v))
            Usage(opt + " needs " + what + " (0 to " + std::to_string(max) + "), not \"" + t + "\"");
        return v;
    };
    auto rate = [&]() -> double {
        const std::string t = text(opt.c_str() + 2);
        double v = 0;
        if (!ParseDouble(t, v) || v < 0.0 || v > 1.0)
            Usage(opt + " needs a share between 0 and 1 (such as 0.1), not \"" + t + "\"");
        return v;
    };

    if (given("tcp")) {
        const std::string t = text("tcp");
        const size_t colon = t.rfind(':');
        uint64_t port = 0;
        // Port 0 asks the system for a free port (printed at start).
        if (colon == std::string::npos || !ParseUnsigned(t.substr(colon + 1), 65535, port))
            Usage("--tcp needs HOST:PORT with a port from 0 to 65535, not \"" + t + "\"");
        a.TcpHost = t.substr(0, colon);
        if (a.TcpHost.size() >= 2 && a.TcpHost.front() == '[' && a.TcpHost.back() == ']')
            a.TcpHost = a.TcpHost.substr(1, a.TcpHost.size() - 2);
        a.TcpPort = static_cast<int>(port);
    }
    if (given("pty"))
        a.Pty = true;
    if (given("pty-link")) {
        a.PtyLink = text("pty-link");
        if (a.PtyLink.empty())
            Usage("--pty-link needs a path");
        a.Pty = true;
    }
    if (given("interval")) {
        a.Options.LoopIntervalMs = static_cast<uint32_t>(number("milliseconds", 3600000));
        if (a.Options.LoopIntervalMs == 0)
            Usage("--interval must be at least 1 ms");
    }
    if (given("sleep-after"))
        a.Options.SleepAfterMs = static_cast<uint32_t>(number("milliseconds", 86400000));
    if (given("seed")) {
        a.Options.Seed = number("a number", UINT64_MAX);
        a.SeedGiven = true;
    }
    if (given("clock-offset")) {
        const std::string t = text("clock-offset");
        if (!ParseDouble(t, a.Options.ClockOffsetSeconds) || std::abs(a.Options.ClockOffsetSeconds) > 3.2e9)
            Usage("--clock-offset needs a number of seconds, not \"" + t + "\"");
    }
    if (given("clock-drift")) {
        const std::string t = text("clock-drift");
        if (!ParseDouble(t, a.Options.ClockDriftPpm) || std::abs(a.Options.ClockDriftPpm) > 1e5)
            Usage("--clock-drift needs parts per million (-100000 to 100000), not \"" + t + "\"");
    }
    if (given("station-type"))
        a.Options.StationType = static_cast<uint8_t>(number("a number", 255));
    if (given("archive-interval")) {
        const auto minutes = static_cast<uint32_t>(number("minutes", 120));
        if (minutes != 1 && minutes != 5 && minutes != 10 && minutes != 15 && minutes != 30 &&
            minutes != 60 && minutes != 120)
            Usage("--archive-interval needs 1, 5, 10, 15, 30, 60 or 120 minutes");
        a.Options.ArchiveIntervalMinutes = minutes;
    }
    if (given("prefill-days"))
        a.Options.ArchivePrefillDays = static_cast<uint32_t>(number("days", 60));
    if (given("firmware")) {
        a.Options.FirmwareVersion = text("firmware");
        if (FirmwareHundredths(a.Options.FirmwareVersion) < 0)
            Usage("--firmware needs a version such as 1.90, not \"" + a.Options.FirmwareVersion + "\"");
    }
    if (given("eeprom")) {
        a.EepromFile = text("eeprom");
        if (a.EepromFile.empty())
            Usage("--eeprom needs a file");
    }
    if (given("fault-silent"))
        a.Faults.Silent = true;
    if (given("fault-late"))
        a.Faults.LateMs = static_cast<uint32_t>(number("milliseconds", 600000));
    if (given("fault-crc"))
        a.Faults.CrcRate = rate();
    if (given("fault-garbage"))
        a.Faults.GarbageRate = rate();
    if (given("fault-chunk"))
        a.Faults.ChunkSize = static_cast<uint32_t>(number("a byte count", 65536));
    if (given("fault-chunk-gap"))
        a.Faults.ChunkGapMs = static_cast<uint32_t>(number("milliseconds", 60000));
    for (const QString& value : parser.values("fault-reject")) {
        const std::string t = value.toStdString();
        size_t start = 0;
        while (start <= t.size()) {
            const size_t comma = t.find(',', start);
            const std::string word =
                t.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (word.empty() ||
                (word != "*" && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos))
                Usage("--fault-reject needs command words in capitals (such as LOOP or BARDATA) or \"*\", "
                      "not \"" +
                      t + "\"");
            a.Faults.Reject.insert(word);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    if (given("fault-drop-after"))
        a.Faults.DropAfter = static_cast<uint32_t>(number("a packet count", 1000000000));
    if (given("fault-stop-after"))
        a.Faults.StopAfter = static_cast<uint32_t>(number("a packet count", 1000000000));
    if (given("fault-archive-crc"))
        a.Faults.ArchiveBadCrcPage = static_cast<uint32_t>(number("a page number", 513));
    if (given("fault-archive-lost"))
        a.Faults.ArchiveLostPage = static_cast<uint32_t>(number("a page number", 513));
    a.Verbose = parser.isSet("verbose");

    if (a.TcpPort < 0 && !a.Pty)
        Usage("say where to listen: --tcp HOST:PORT, --pty or --pty-link PATH");
    if (!a.SeedGiven)
        a.Options.Seed = (static_cast<uint64_t>(std::random_device()()) << 32) ^ std::random_device()();
    return a;
}

} // namespace

int main(int argc, char** argv) {
    TArgs args = ParseArgs(argc, argv);
    gVerbose = args.Verbose;

    QCoreApplication app(argc, argv);
    TQtPlatformTimer::InstallFactory();

    if (pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "vpsim: cannot set up signal handling: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    QSocketNotifier signalNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&]() {
        char drain[16];
        while (read(gSignalPipe[0], drain, sizeof drain) > 0) {
        }
        Say("signal received; shutting down");
        app.quit();
    });

    int result = 0;
    {
        TVpSimConsole console(args.Options);
        console.Faults() = args.Faults;
        if (!args.EepromFile.empty()) {
            // Written whole under a temporary name and renamed, so a reader never sees half an image.
            const std::string file = args.EepromFile;
            auto save = [file](const TVpSimEeprom& e) {
                const std::string temp = file + ".tmp";
                FILE* f = std::fopen(temp.c_str(), "wb");
                if (!f) {
                    Say("cannot write the EEPROM image to " + file);
                    return;
                }
                const bool ok = std::fwrite(e.Data().data(), 1, e.Data().size(), f) == e.Data().size();
                if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), file.c_str()) != 0)
                    Say("cannot write the EEPROM image to " + file);
            };
            save(console.Eeprom());
            console.SetEepromHook(save);
        }
        if (gVerbose)
            console.SetLogHandler([](const std::string& line) { Say(line); });
        Say("seed " + std::to_string(args.Options.Seed) + ", LOOP every " +
            std::to_string(args.Options.LoopIntervalMs) + " ms");

        TTcpFrontEnd tcp(console);
        TPtyFrontEnd pty(console);
        bool ok = true;
        if (args.TcpPort >= 0)
            ok = tcp.Listen(args.TcpHost, args.TcpPort);
        if (ok && args.Pty)
            ok = pty.Open(args.PtyLink);
        if (ok)
            result = app.exec();
        else
            result = 1;
        tcp.Close();
        pty.Close();
    }
    TSharedTimer::ResetInstance();
    close(gSignalPipe[0]);
    close(gSignalPipe[1]);
    return result;
}
