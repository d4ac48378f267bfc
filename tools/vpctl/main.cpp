// vpctl: talk to a Davis Vantage console from the command line (through the
// program's own console client and station controller), read the console's own
// archive, decode LOOP packets, and dump WeatherLink month files.
#include "uArchiveSeed.h"
#include "uDataFolder.h"
#include "uDiagnostic.h"
#include "uLoop.h"
#include "uNumUtils.h"
#include "uPlatformSetup.h"
#include "uSettings.h"
#include "uStation.h"
#include "uTimeUtils.h"
#include "uVpClient.h"
#include "uVpCtlOutput.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

enum TExit : int {
    kExitOk = 0,
    kExitFailure = 1,     // a file that cannot be read, any other failure
    kExitUsage = 2,       // a bad argument
    kExitUnreachable = 3, // the data logger cannot be reached, or the link to it was lost
    kExitNoAnswer = 4,    // the console did not answer, or rejected or damaged its answer
};

const char* const kHelp = R"(Usage: vpctl [options] COMMAND [ARGUMENT]

Talks to a Davis Vantage Pro console through a serial or TCP/IP data logger,
decodes LOOP packets and dumps WeatherLink month files.

Offline commands:
  decode-loop HEX       decode a 99-byte LOOP packet given as hexadecimal text
                        (blanks, ':' and '-' between bytes are allowed) and print
                        every decoded and derived field. A packet that fails its
                        CRC check is reported and decoded all the same.
      --click-size IN     rain collector inches per tip (default 0.01)
      --bardata TEXT      the console's BARDATA lines to reduce the pressure with,
                          separated by ',' ';' or line ends, e.g.
                          "BAR 29920,ELEVATION 550,DEW POINT 48,VIRTUAL TEMP 61,
                          C 12,R 1020,BARCAL 0,GAIN 1500,OFFSET 17250"
      --elevation FT      without --bardata: the station's elevation (default 0)
                          for its own reduction data
      --temp12h F         without --bardata: the outside temperature of twelve
                          hours ago (default: unknown)
      --prev-year-rain IN the previous packet's year rain (default: none)
  wlk FILE              print every record of a WeatherLink month file
                        ("YYYY-MM.wlk"), decoded, one line per record
      --day D             only day D (1 to 31)

Online commands (need --tcp or --serial):
  info                  model, firmware, setup bits, barometer data, reception
  live                  one line per LOOP packet with the main values (with
                        --json: every field, one JSON object per line); runs
                        until Ctrl-C unless -n is given
      -n N                stop after N packets
  time                  the console clock and how far it is from this computer's
  set-time              set the console clock to this computer's local time
      --offset S          ... plus S seconds (may be negative)
  rxcheck               the console's reception counters
  bardata               the console's barometer reduction data
  archive               the records of the console's own archive, oldest first
                        (a full ring of 2560 records takes about a minute at
                        19200 baud; progress is shown on standard error)
      --since "YYYY-MM-DD HH:MM"  only records after this console time
                          (default: all)
      --csv               one header line, then one comma-separated line per
                          record (absent readings empty)

Link:
  --tcp HOST:PORT       a TCP/IP data logger
  --serial DEV          a serial data logger (/dev/ttyUSB0, COM3)
  --baud N              serial speed (default 19200)
  --flow                serial hardware flow control (RTS/CTS)
  --extra-time MS       extra time the link takes to answer (default 0)
  --connect-timeout S   give up opening the link after S seconds (default 5)
  --timeout S           give up when a command has not completed after S
                        seconds; for live: when no packet came for S seconds
                        (default 20)

Other:
  --json                machine-readable output (JSON; one object per line for
                        live and wlk); absent readings are null
  -v, --verbose         log the program's messages on stderr (twice: all)
  -h, --help            this text

Exit codes:
  0  success
  1  a file that cannot be read or is not what it should be; any other failure
  2  a bad command line
  3  the data logger cannot be reached, or the link to it was lost
  4  the console did not answer, or rejected or damaged its answer
)";

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

struct TArgs {
    std::string Command;
    std::vector<std::string> Operands;
    bool Json = false;
    int Verbose = 0;
    // Link
    std::string TcpHost;
    int TcpPort = -1;
    std::string Serial;
    int Baud = 19200;
    bool Flow = false;
    int ExtraTime = 0;
    double ConnectTimeout = 5;
    double Timeout = 20;
    // Commands
    long Count = -1;
    double Offset = 0;
    double ClickSize = 0.01;
    std::optional<std::string> BarDataText;
    double Elevation = 0;
    double Temp12h = 65535;
    double PrevYearRain = -1;
    int Day = 0;
    TDateTime Since = 0;
    bool Csv = false;
    std::vector<std::string> Given; // options given, for the per-command checks
};

[[noreturn]] void Usage(const std::string& message) {
    std::fprintf(stderr, "vpctl: %s\nTry 'vpctl --help'.\n", message.c_str());
    std::exit(kExitUsage);
}

bool ParseDouble(const std::string& text, double& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool ParseLong(const std::string& text, long min, long max, long& value) {
    if (text.empty() || text.size() > 12)
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

TArgs ParseArgs(int argc, char** argv) {
    TArgs a;
    std::vector<std::string> args(argv + 1, argv + argc);
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string opt = args[i];
        if (optionsEnded || opt.empty() || opt[0] != '-' || opt == "-") {
            if (a.Command.empty())
                a.Command = opt;
            else
                a.Operands.push_back(opt);
            continue;
        }
        if (opt == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        const size_t eq = opt.find('=');
        if (opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
            hasValue = true;
        }
        a.Given.push_back(opt);
        auto need = [&](const char* what) -> std::string {
            if (hasValue)
                return value;
            if (i + 1 >= args.size())
                Usage(opt + " needs " + what);
            return args[++i];
        };
        auto number = [&](const char* what, double min, double max) -> double {
            const std::string text = need(what);
            double v = 0;
            if (!ParseDouble(text, v) || v < min || v > max)
                Usage(opt + " needs " + what + ", not \"" + text + "\"");
            return v;
        };
        auto integer = [&](const char* what, long min, long max) -> long {
            const std::string text = need(what);
            long v = 0;
            if (!ParseLong(text, min, max, v))
                Usage(opt + " needs " + what + " (" + std::to_string(min) + " to " + std::to_string(max) +
                      "), not \"" + text + "\"");
            return v;
        };
        auto flag = [&]() {
            if (hasValue)
                Usage(opt + " takes no value");
        };

        if (opt == "-h" || opt == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(kExitOk);
        } else if (opt == "--tcp") {
            const std::string text = need("HOST:PORT");
            const size_t colon = text.rfind(':');
            long port = 0;
            if (colon == std::string::npos || colon == 0 ||
                !ParseLong(text.substr(colon + 1), 1, 65535, port))
                Usage("--tcp needs HOST:PORT with a port from 1 to 65535, not \"" + text + "\"");
            a.TcpHost = text.substr(0, colon);
            if (a.TcpHost.size() >= 2 && a.TcpHost.front() == '[' && a.TcpHost.back() == ']')
                a.TcpHost = a.TcpHost.substr(1, a.TcpHost.size() - 2);
            a.TcpPort = static_cast<int>(port);
        } else if (opt == "--serial") {
            a.Serial = need("a device");
            if (a.Serial.empty())
                Usage("--serial needs a device such as /dev/ttyUSB0");
        } else if (opt == "--baud") {
            a.Baud = static_cast<int>(integer("a speed", 300, 4000000));
        } else if (opt == "--flow") {
            flag();
            a.Flow = true;
        } else if (opt == "--extra-time") {
            a.ExtraTime = static_cast<int>(integer("milliseconds", 0, 60000));
        } else if (opt == "--connect-timeout") {
            a.ConnectTimeout = number("seconds (0.1 to 600)", 0.1, 600);
        } else if (opt == "--timeout") {
            a.Timeout = number("seconds (0.1 to 3600)", 0.1, 3600);
        } else if (opt == "--json") {
            flag();
            a.Json = true;
        } else if (opt == "-v" || opt == "--verbose") {
            flag();
            ++a.Verbose;
        } else if (opt == "-vv") {
            a.Verbose += 2;
        } else if (opt == "-n") {
            a.Count = integer("a packet count", 1, 1000000000);
        } else if (opt == "--offset") {
            a.Offset = number("seconds (-86400 to 86400)", -86400, 86400);
        } else if (opt == "--click-size") {
            a.ClickSize = number("inches per tip (0 to 1)", 0, 1);
        } else if (opt == "--bardata") {
            a.BarDataText = need("the BARDATA lines");
        } else if (opt == "--elevation") {
            a.Elevation = number("feet (-2000 to 30000)", -2000, 30000);
        } else if (opt == "--temp12h") {
            a.Temp12h = number("degrees F (-90 to 150)", -90, 150);
        } else if (opt == "--prev-year-rain") {
            a.PrevYearRain = number("inches (0 to 200)", 0, 200);
        } else if (opt == "--since") {
            const std::string text = need("a console time \"YYYY-MM-DD HH:MM\"");
            int y = 0, mo = 0, d = 0, h = 0, mi = 0;
            char tail = 0;
            const bool parsed =
                std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) == 5;
            try {
                if (!parsed || y < 2000 || y > 2127 || h > 23 || mi > 59)
                    throw std::invalid_argument(text);
                a.Since = TDateTimeUtils::Instance().MakeDate(
                              static_cast<uint16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d)) +
                          (h * 60 + mi) / 1440.0;
            } catch (const std::exception&) {
                Usage("--since needs a console time \"YYYY-MM-DD HH:MM\", not \"" + text + "\"");
            }
        } else if (opt == "--csv") {
            flag();
            a.Csv = true;
        } else if (opt == "--day") {
            a.Day = static_cast<int>(integer("a day", 1, 31));
        } else {
            Usage("unknown option \"" + args[i] + "\"");
        }
    }

    // Which command takes which options.
    struct TCommandInfo {
        const char* Name;
        bool Online;
        size_t Operands;
        std::vector<std::string> Options;
    };
    const std::vector<TCommandInfo> commands = {
        {"decode-loop",
         false,
         1,
         {"--click-size", "--bardata", "--elevation", "--temp12h", "--prev-year-rain"}},
        {"wlk", false, 1, {"--day"}},
        {"info", true, 0, {}},
        {"live", true, 0, {"-n"}},
        {"time", true, 0, {}},
        {"set-time", true, 0, {"--offset"}},
        {"rxcheck", true, 0, {}},
        {"bardata", true, 0, {}},
        {"archive", true, 0, {"--since", "--csv"}},
    };
    if (a.Command.empty())
        Usage("no command given");
    const TCommandInfo* info = nullptr;
    for (const auto& c : commands)
        if (a.Command == c.Name)
            info = &c;
    if (!info)
        Usage("unknown command \"" + a.Command + "\"");
    if (a.Operands.size() != info->Operands)
        Usage(a.Command + (info->Operands ? " needs one argument" : " takes no argument") +
              (a.Operands.size() > info->Operands ? " (\"" + a.Operands.back() + "\" is one too many)" : ""));
    const std::vector<std::string> general = {"--json", "-v", "--verbose", "-vv"};
    const std::vector<std::string> link = {"--tcp",        "--serial",          "--baud",   "--flow",
                                           "--extra-time", "--connect-timeout", "--timeout"};
    for (const auto& g : a.Given) {
        auto in = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), g) != list.end();
        };
        if (in(general) || in(info->Options) || (info->Online && in(link)))
            continue;
        Usage(g + " does not apply to " + a.Command);
    }
    if (info->Online) {
        if (a.TcpPort < 0 && a.Serial.empty())
            Usage(a.Command + " talks to a console: say where with --tcp HOST:PORT or --serial DEV");
        if (a.TcpPort >= 0 && !a.Serial.empty())
            Usage("give either --tcp or --serial, not both");
    }
    if (a.Csv && a.Json)
        Usage("give either --json or --csv, not both");
    if (a.BarDataText && (std::find(a.Given.begin(), a.Given.end(), "--elevation") != a.Given.end() ||
                          std::find(a.Given.begin(), a.Given.end(), "--temp12h") != a.Given.end()))
        Usage("--elevation and --temp12h are for packets without --bardata");
    return a;
}

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The log: shown on stderr as asked; the last warning kept as the reason of a failure.

class TLogView {
public:
    explicit TLogView(int verbose)
        : mLevels(TDiagnostic::LevelsUpTo(verbose >= 2   ? 9
                                          : verbose == 1 ? 7
                                                         : 5)) {
        TDiagnostic::Instance().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TLogView::Receive>(this));
    }
    ~TLogView() { TDiagnostic::Instance().RemoveListenerRoutine(RoutineOf<&TLogView::Receive>()); }
    void Receive(TDiagnostic*, TDiagnosticLevel level, const std::string& message) {
        if (TDiagnostic::Holds(mLevels, level))
            std::fprintf(stderr, "vpctl: [%s] %s\n", TrimLabel(level).c_str(), message.c_str());
        if (level <= TDiagnosticLevel::Warning)
            LastProblem = message;
        if (message.find("consecutive failures of console to respond") != std::string::npos)
            ConsoleFailing = true;
    }
    std::string LastProblem;
    // The client reset or dropped the link because the console did not answer:
    // a closed link then means a silent console, not an unreachable logger.
    bool ConsoleFailing = false;

private:
    static std::string TrimLabel(TDiagnosticLevel level) {
        std::string s = TDiagnostic::LevelText(level);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    TDiagnosticLevels mLevels;
};

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "vpctl: %s\n", message.c_str());
    return code;
}

// ---------------------------------------------------------------------------
// decode-loop

bool HexToBytes(const std::string& hex, std::string& bytes, std::string& error) {
    bytes.clear();
    int high = -1;
    std::string digits = hex;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)
        digits = digits.substr(2);
    for (char c : digits) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == ':' || c == '-' || c == '\t' || c == '\n' || c == '\r')
            continue;
        else {
            error = std::string("'") + c + "' is not a hexadecimal digit";
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) {
        error = "an odd number of hexadecimal digits";
        return false;
    }
    return true;
}

TBarData BarDataFromText(const std::string& text) {
    std::string reply = "\n\rOK\n\r";
    std::string line;
    auto flush = [&]() {
        size_t b = line.find_first_not_of(" \t");
        size_t e = line.find_last_not_of(" \t");
        if (b != std::string::npos)
            reply += line.substr(b, e - b + 1) + "\n\r";
        line.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';' || c == '\n' || c == '\r')
            flush();
        else
            line += c;
    }
    flush();
    return VpU::ParseBarData(reply);
}

int DecodeLoop(const TArgs& a) {
    std::string packet, error;
    if (!HexToBytes(a.Operands[0], packet, error))
        Usage("decode-loop needs the packet as hexadecimal text: " + error);
    if (packet.size() != static_cast<size_t>(TLoop::kPacketSize))
        Usage("a LOOP packet is 99 bytes; this text holds " + std::to_string(packet.size()));
    if (packet.compare(0, 3, "LOO") != 0)
        std::fprintf(stderr,
                     "vpctl: warning: the packet does not begin with \"LOO\"; decoded all the same\n");
    const bool crcOk = TNumUtils::CheckCRC(packet, 1, TLoop::kPacketSize);
    if (!crcOk)
        std::fprintf(stderr, "vpctl: warning: the packet failed its CRC check; decoded all the same\n");

    TLoop loop;
    const float click = static_cast<float>(a.ClickSize);
    const float prev = static_cast<float>(a.PrevYearRain);
    if (a.BarDataText) {
        const TBarData bd = BarDataFromText(*a.BarDataText);
        if (!InRange(RangeBarometer, bd.Bar))
            std::fprintf(stderr, "vpctl: warning: --bardata holds no valid BAR line\n");
        loop.SetData(packet, bd, click, prev);
    } else {
        loop.SetDataCalcBar(packet, click, prev, static_cast<float>(a.Temp12h),
                            static_cast<float>(a.Elevation));
    }

    TOutRecord out;
    const uint16_t computed = TNumUtils::GetCRC(packet, 1, TLoop::kPacketSize - 2);
    out.Bool("CrcOk", crcOk).Hex("CrcComputed", computed, 4);
    out.Real("ClickSize", click, "in");
    AddLoopFields(out, loop);
    Print(a.Json ? out.AsJson() + "\n" : out.AsText());
    return kExitOk;
}

// ---------------------------------------------------------------------------
// wlk

int Wlk(const TArgs& a) {
    const std::string& path = a.Operands[0];
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Fail(kExitFailure, "cannot open " + path);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return Fail(kExitFailure, "cannot read " + path);
    if (bytes.size() < static_cast<size_t>(TWlkFile::kHeaderSize))
        return Fail(kExitFailure, path + " is not a WeatherLink month file: " + std::to_string(bytes.size()) +
                                      " bytes, too short for its day index");

    // The month comes from the file's name, as WeatherLink names them.
    int year = 0, month = 0;
    std::smatch m;
    const std::string base = path.substr(path.find_last_of("/\\") + 1);
    if (std::regex_match(base, m, std::regex(R"((\d{4})-(\d{2})\.wlk)", std::regex::icase))) {
        year = std::stoi(m[1]);
        month = std::stoi(m[2]);
        if (month < 1 || month > 12)
            year = month = 0;
    }
    auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    auto dayText = [&](int day) {
        char buf[32];
        if (year)
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
        else
            std::snprintf(buf, sizeof buf, "day %02d", day);
        return std::string(buf);
    };

    int status = kExitOk;
    long weather = 0, other = 0;
    for (int day = a.Day ? a.Day : 1; day <= (a.Day ? a.Day : 31); ++day) {
        const size_t entry = TWlkFile::kDayIndexOffset + 6 * static_cast<size_t>(day);
        const int16_t count = static_cast<int16_t>(u8(entry) | (u8(entry + 1) << 8));
        const int32_t start =
            static_cast<int32_t>(static_cast<uint32_t>(u8(entry + 2)) | (u8(entry + 3) << 8) |
                                 (u8(entry + 4) << 16) | (static_cast<uint32_t>(u8(entry + 5)) << 24));
        if (count <= 0) {
            if (a.Day && !a.Json)
                Print(dayText(day) + ": no records\n");
            continue;
        }
        for (int k = 0; k < count; ++k) {
            const int64_t number = static_cast<int64_t>(start) + k;
            const int64_t offset = TWlkFile::kHeaderSize + number * TWlkFile::kRecordSize;
            if (start < 0 || offset + TWlkFile::kRecordSize > static_cast<int64_t>(bytes.size())) {
                std::fprintf(stderr,
                             "vpctl: %s: record %lld of the day index lies outside the file (%zu bytes)\n",
                             dayText(day).c_str(), static_cast<long long>(number), bytes.size());
                status = kExitFailure;
                break;
            }
            TWlkWeatherRecord rec;
            std::copy(bytes.begin() + offset, bytes.begin() + offset + TWlkFile::kRecordSize,
                      rec.Bytes.begin());
            TOutRecord head;
            head.Int("Day", day).Int("Record", number).Int("DataType", rec.DataType());
            if (year)
                head.Text("Date", dayText(day));
            if (rec.DataType() != 1) {
                ++other;
                const char* kind = rec.DataType() == 2 || rec.DataType() == 3
                                       ? "daily summary record, not decoded"
                                       : "unknown record type";
                Print(a.Json ? head.AsJson() + "\n"
                             : dayText(day) + " record " + std::to_string(number) + ": type " +
                                   std::to_string(rec.DataType()) + " (" + kind + ")\n");
                continue;
            }
            ++weather;
            const int packed = rec.PackedTime();
            char time[16];
            std::snprintf(time, sizeof time, "%02d:%02d", packed / 60, packed % 60);
            TSensorData sensors;
            TArchiveExtras extras;
            VpU::DecodeArchiveRecord(rec, sensors, extras);
            TOutRecord body;
            AddArchiveFields(body, sensors, extras);
            if (a.Json) {
                head.Text("Time", time).Int("PackedTime", packed);
                for (const auto& f : body.Fields())
                    head.Field(f);
                Print(head.AsJson() + "\n");
            } else {
                Print(dayText(day) + " " + time + " " + body.AsLine() + "\n");
            }
        }
    }
    if (!a.Json)
        Print(std::to_string(weather) + " weather records, " + std::to_string(other) + " other records\n");
    return status;
}

// ---------------------------------------------------------------------------
// Online: the console client in the Qt event loop

// Runs the event loop until done() holds, the deadline passes or a signal came.
bool WaitUntil(const std::function<bool()>& done, const QDeadlineTimer& deadline) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (done() || gStop || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return done();
}

QDeadlineTimer Seconds(double s) {
    return QDeadlineTimer(static_cast<qint64>(s * 1000.0));
}

std::string LinkName(const TArgs& a) {
    return a.Serial.empty() ? a.TcpHost + ":" + std::to_string(a.TcpPort) : a.Serial;
}

class TSession {
public:
    TSession(const TArgs& a, TLogView& log) : mArgs(a), mLog(log), mDeadline(Seconds(a.Timeout)) {}
    ~TSession() {
        if (mClient) {
            mClient->OnConnect = TNotifyEvent();
            mClient->OnDisconnect = TNotifyEvent();
            mClient->Disconnect();
        }
    }

    int Open() {
        const TCommSettings settings = mArgs.Serial.empty()
                                           ? TCommSettings::Tcp(mArgs.TcpHost, mArgs.TcpPort)
                                           : TCommSettings::Serial(mArgs.Serial, mArgs.Baud, mArgs.Flow);
        mClient = std::make_unique<TVpClient>(settings);
        if (!mClient->Comm())
            return Fail(kExitFailure, "no transport for " + LinkName(mArgs));
        mClient->Name = "Console";
        mClient->ExtraTime = static_cast<uint32_t>(300 + (mArgs.Serial.empty() ? mArgs.ExtraTime : 0));
        mClient->OnConnect = TNotifyEvent([this](void*) { mConnected = true; });
        mClient->OnDisconnect = TNotifyEvent([this](void*) { mClosed = true; });
        mClient->Connect();
        WaitUntil([this] { return mConnected || mClosed; }, Seconds(mArgs.ConnectTimeout));
        if (gStop)
            return kExitFailure;
        if (!mConnected)
            return Fail(kExitUnreachable,
                        "cannot reach the data logger at " + LinkName(mArgs) +
                            (mLog.LastProblem.empty() ? " (no answer)" : " (" + mLog.LastProblem + ")"));
        mClosed = false;
        return kExitOk;
    }

    // Runs one request to its end; kExitOk with the reply, or the exit code of the failure.
    int Request(TVpCommandId id, const std::string& args, TVpComCommandResult& out) {
        return Run(
            [&](TVpComDataEvent handler) { mClient->RequestCommand(VpCmd(id), args, std::move(handler), 2); },
            VpCommands[id].Description, out);
    }
    int SetTime(TDateTime local, TVpComCommandResult& out) {
        return Run([&](TVpComDataEvent handler) { mClient->RequestSetTime(local, std::move(handler), 2); },
                   VpCommands[vcSetTime].Description, out);
    }

    // The console's archive records after `since`, 52 bytes each, oldest first.
    // The time-out counts from the last page, so a long download is not cut short.
    int Archive(TDateTime since, std::string& records) {
        bool done = false;
        TVpComResultStatus status = TVpComResultStatus::Finished;
        QDeadlineTimer quiet = Seconds(mArgs.Timeout);
        int shown = -1;
        mClient->RequestArchive(
            since, TVpComDataEvent([&](TVpClient* c, const TVpComCommandResult& r) {
                if (r.Status == TVpComResultStatus::MorePackets) {
                    records += r.Data;
                    quiet = Seconds(mArgs.Timeout);
                    // A progress line for downloads that take a while.
                    const int pages = c->ArchivePages();
                    const int read = c->ArchivePagesRead();
                    if (pages >= 20 && (read == pages || read / 10 != shown / 10)) {
                        shown = read;
                        std::fprintf(stderr, "\rvpctl: reading the console's archive: page %d of %d", read,
                                     pages);
                        std::fflush(stderr);
                    }
                    return;
                }
                status = r.Status;
                done = true;
            }),
            2);
        WaitUntil([&] { return done || mClosed || quiet.hasExpired(); },
                  QDeadlineTimer(QDeadlineTimer::Forever));
        if (shown >= 0)
            std::fputs("\n", stderr);
        const std::string name(VpCommands[vcDmpAft].Description);
        if (done && (status == TVpComResultStatus::Finished))
            return kExitOk;
        if (done && status == TVpComResultStatus::Rejected)
            return Fail(kExitNoAnswer, "the console rejected " + name);
        if (done)
            return Fail(kExitNoAnswer,
                        "the archive download failed (" +
                            (mLog.LastProblem.empty() ? std::string("no answer") : mLog.LastProblem) + ")");
        if (gStop)
            return kExitFailure;
        if (mClosed)
            return Fail(kExitUnreachable, "the link to the data logger was lost");
        return Fail(kExitNoAnswer, "the console did not answer " + name + " within " +
                                       std::to_string(static_cast<int>(std::ceil(mArgs.Timeout))) + " s");
    }

    TVpClient& Client() { return *mClient; }

private:
    int Run(const std::function<void(TVpComDataEvent)>& send, std::string_view what,
            TVpComCommandResult& out) {
        bool done = false;
        send(TVpComDataEvent([&](TVpClient*, const TVpComCommandResult& r) {
            out = r;
            done = true;
        }));
        WaitUntil([&] { return done || mClosed; }, mDeadline);
        const std::string name(what);
        if (done) {
            switch (out.Status) {
            case TVpComResultStatus::MorePackets:
            case TVpComResultStatus::Finished:
                return kExitOk;
            case TVpComResultStatus::Rejected:
                return Fail(kExitNoAnswer, "the console rejected " + name);
            default:
                return Fail(kExitNoAnswer, "the console did not answer " + name);
            }
        }
        if (gStop)
            return kExitFailure;
        if (mClosed)
            return mLog.ConsoleFailing ? Fail(kExitNoAnswer, "the console does not answer (" + name + ")")
                                       : Fail(kExitUnreachable, "the link to the data logger was lost");
        return Fail(kExitNoAnswer, "the console did not answer " + name + " within " +
                                       std::to_string(static_cast<int>(std::ceil(mArgs.Timeout))) + " s");
    }

    const TArgs& mArgs;
    TLogView& mLog;
    QDeadlineTimer mDeadline;
    std::unique_ptr<TVpClient> mClient;
    bool mConnected = false;
    bool mClosed = false;
};

void Emit(const TArgs& a, const TOutRecord& out) {
    Print(a.Json ? out.AsJson() + "\n" : out.AsText());
}

int Info(TSession& s, const TArgs& a) {
    TVpComCommandResult ver, bits, bar, rx;
    int rc = s.Request(vcVer, "", ver);
    if (rc == kExitOk)
        rc = s.Request(vcEEBrd, "02B 001", bits);
    if (rc == kExitOk)
        rc = s.Request(vcBarData, "", bar);
    if (rc == kExitOk)
        rc = s.Request(vcRxCheck, "", rx);
    if (rc != kExitOk)
        return rc;
    if (bits.Data.size() < 4 || !s.Client().CheckCRC(bits.Data, 2, 3))
        return Fail(kExitNoAnswer, "the setup bits came with a broken CRC");

    TVersionInfo version;
    VpU::ParseVersion(ver.Data, version);
    TSetupBits setup;
    const uint8_t byte = static_cast<uint8_t>(bits.Data[1]);
    VpU::ParseSetupBits(byte, setup);
    const TBarData barData = VpU::ParseBarData(bar.Data);
    TRxCheck rxCheck;
    const bool rxOk = VpU::ParseRxCheck(rx.Data, rxCheck);

    TOutRecord out;
    out.Text("Model", version.Model >= 0 ? VpU::StationTypeText(version.Model) : "?")
        .Text("Firmware", version.Text)
        .Text("FirmwareDate", version.Date > 0 ? IsoDate(version.Date) : "", version.Date > 0)
        .Text("Revision", version.Revision, !version.Revision.empty())
        .Hex("SetupBits", byte, 2);
    TOutRecord setupOut;
    AddSetupBitsFields(setupOut, setup);
    for (const auto& f : setupOut.Fields())
        out.Field(f, "SetupBits.");
    AddBarDataFields(out, barData, "BarData.");
    TOutRecord rxOut;
    AddRxCheckFields(rxOut, rxCheck);
    for (const auto& f : rxOut.Fields())
        out.Field(f, "RxCheck.");
    if (!rxOk)
        std::fprintf(stderr, "vpctl: warning: the reception counters came in an unexpected form\n");
    Emit(a, out);
    return kExitOk;
}

int ReadTime(TSession& s, TDateTime& console) {
    TVpComCommandResult r;
    const int rc = s.Request(vcGetTime, "", r);
    if (rc != kExitOk)
        return rc;
    if (r.Data.size() != 9 || !s.Client().CheckCRC(r.Data, 2, 8))
        return Fail(kExitNoAnswer, "the console's time came with a broken CRC");
    console = VpU::DecodeConsoleTime(r.Data);
    if (console == 0)
        return Fail(kExitNoAnswer, "the console's clock holds no valid date and time");
    return kExitOk;
}

TOutRecord TimeRecord(TDateTime console) {
    const TDateTime pc = TDateTimeUtils::Instance().NowLocal();
    const long ahead = std::lround((console - pc) * 86400.0);
    TOutRecord out;
    out.Text("ConsoleTime", IsoDateTime(console, false))
        .Text("PcTime", IsoDateTime(pc, false))
        .Int("ConsoleAheadSeconds", ahead,
             ahead > 0   ? "(console ahead)"
             : ahead < 0 ? "(console behind)"
                         : "");
    return out;
}

int Time(TSession& s, const TArgs& a) {
    TDateTime console = 0;
    const int rc = ReadTime(s, console);
    if (rc == kExitOk)
        Emit(a, TimeRecord(console));
    return rc;
}

int SetTime(TSession& s, const TArgs& a) {
    const TDateTime target = TDateTimeUtils::Instance().NowLocal() + a.Offset / 86400.0;
    TVpComCommandResult r;
    int rc = s.SetTime(target, r);
    if (rc != kExitOk)
        return rc;
    TDateTime console = 0;
    rc = ReadTime(s, console);
    if (rc != kExitOk)
        return rc;
    TOutRecord out;
    out.Text("SetTo", IsoDateTime(target, false));
    const TOutRecord now = TimeRecord(console);
    for (const auto& f : now.Fields())
        out.Field(f);
    Emit(a, out);
    return kExitOk;
}

int RxCheck(TSession& s, const TArgs& a) {
    TVpComCommandResult r;
    const int rc = s.Request(vcRxCheck, "", r);
    if (rc != kExitOk)
        return rc;
    TRxCheck rx;
    if (!VpU::ParseRxCheck(r.Data, rx))
        return Fail(kExitNoAnswer, "the reception counters came in an unexpected form");
    TOutRecord out;
    AddRxCheckFields(out, rx);
    Emit(a, out);
    return kExitOk;
}

int BarData(TSession& s, const TArgs& a) {
    TVpComCommandResult r;
    const int rc = s.Request(vcBarData, "", r);
    if (rc != kExitOk)
        return rc;
    const TBarData bd = VpU::ParseBarData(r.Data);
    TOutRecord out;
    AddBarDataFields(out, bd);
    out.Bool("Valid", InRange(RangeBarometer, bd.Bar) && InRange(RangeElevation, bd.Elevation));
    Emit(a, out);
    return kExitOk;
}

// archive: the console's own records, as the month-file reader would show them.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string q = "\"";
    for (char c : text)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

int Archive(TSession& s, const TArgs& a) {
    // The rain collector's size is in the setup bits, not in the records.
    TVpComCommandResult bits;
    int rc = s.Request(vcEEBrd, "02B 001", bits);
    if (rc != kExitOk)
        return rc;
    if (bits.Data.size() < 4 || !s.Client().CheckCRC(bits.Data, 2, 3))
        return Fail(kExitNoAnswer, "the setup bits came with a broken CRC");
    TSetupBits setup;
    VpU::ParseSetupBits(static_cast<uint8_t>(bits.Data[1]), setup);

    std::string records;
    rc = s.Archive(a.Since, records);
    const size_t size = static_cast<size_t>(TVpClient::kArchiveRecordSize);
    bool header = a.Csv;
    size_t shown = 0;
    const uint8_t interval = TArchiveSeeder::IntervalOf(records);
    for (size_t at = 0; at + size <= records.size(); at += size) {
        TWlkWeatherRecord rec;
        TDateTime day = 0;
        if (!VpU::ConsoleArchiveToWlk(std::string_view(records).substr(at, size), setup.RainCollector,
                                      interval, rec, day))
            continue;
        TSensorData sensors;
        TArchiveExtras extras;
        VpU::DecodeArchiveRecord(rec, sensors, extras);
        TOutRecord out;
        const std::string when = IsoDateTime(day + rec.PackedTime() / 1440.0, false);
        out.Text("Time", when);
        AddArchiveFields(out, sensors, extras);
        ++shown;
        if (a.Json) {
            Print(out.AsJson() + "\n");
        } else if (a.Csv) {
            std::string names, values;
            for (const TOutField& f : out.Fields()) {
                for (size_t i = 0; i < f.Values.size(); ++i) {
                    const std::string name = f.IsList ? f.Name + "[" + std::to_string(i + 1) + "]" : f.Name;
                    names += (names.empty() ? "" : ",") + CsvField(name);
                    values += std::string(&f == &out.Fields().front() && i == 0 ? "" : ",") +
                              (f.Values[i].Present ? CsvField(f.Values[i].Text) : "");
                }
            }
            if (header)
                Print(names + "\n");
            header = false;
            Print(values + "\n");
        } else {
            Print(when.substr(0, 10) + " " + when.substr(11, 5) + " " +
                  out.AsLine().substr(out.AsLine().find(' ') + 1) + "\n");
        }
    }
    if (!a.Json && !a.Csv)
        Print(std::to_string(shown) + " archive records\n");
    return rc;
}

// live: the station controller runs the console as the program does.
int Live(const TArgs& a, TLogView& log) {
    // The station reads its settings from the settings store; vpctl gives it a
    // private, temporary one so that nothing of the user's is read or written.
    QTemporaryDir folder;
    if (!folder.isValid())
        return Fail(kExitFailure, "cannot make a temporary folder");
    const std::string dir = folder.path().toStdString() + "/";
    ::setenv("BREVIO_KEY_FILE", (dir + "credential.key").c_str(), 1);
    TDataFolder::SetDataFolder(dir);
    TSettings& settings = TSettings::Instance();
    settings.SyncTime = 0;
    settings.FastLoop = false;
    settings.BarometerUpdates = 0;
    settings.ComFlow = a.Flow;
    settings.WLDataLocation = dir;

    std::unique_ptr<TStation> station = a.Serial.empty()
                                            ? std::make_unique<TStation>(a.TcpHost, a.TcpPort, a.ExtraTime)
                                            : std::make_unique<TStation>(a.Serial, a.Baud);
    bool everConnected = false, closed = false;
    long printed = 0;
    TDateTime lastTime = -1;
    bool connected = false;
    QDeadlineTimer quiet = Seconds(a.Timeout);
    QDeadlineTimer reconnect(QDeadlineTimer::Forever);
    station->OnConnectionChange = TStationEvent([&](TStation* s) {
        connected = s->GetConnected();
        if (connected && !everConnected)
            quiet = Seconds(a.Timeout);
        everConnected = everConnected || connected;
        // A client that resets the link after failures opens it again by itself;
        // any other close is final.
        closed = !connected && !log.ConsoleFailing;
        reconnect = connected ? QDeadlineTimer(QDeadlineTimer::Forever) : Seconds(a.ConnectTimeout);
    });
    station->OnLoopData = TStationLoopEvent([&](TStation*, TLoop* loop) {
        // A packet is published again when new barometer data arrives for it; show it once.
        if (loop->Time == lastTime || (a.Count > 0 && printed >= a.Count))
            return;
        lastTime = loop->Time;
        ++printed;
        quiet = Seconds(a.Timeout);
        log.ConsoleFailing = false;
        if (a.Json) {
            TOutRecord out;
            AddLoopFields(out, *loop);
            Print(out.AsJson() + "\n");
            return;
        }
        auto v = [](double x, bool ok, const char* fmt) {
            char buf[32];
            if (!ok)
                return std::string("--");
            std::snprintf(buf, sizeof buf, fmt, x);
            return std::string(buf);
        };
        const TSensorData& sd = loop->Sensors;
        const TLoopConsoleData& c = loop->Console;
        const std::string when = IsoDateTime(TDateTimeUtils::Instance().UtcToLocal(loop->Time), false);
        Print(when.substr(0, 10) + " " + when.substr(11) + "  bar " +
              v(sd.Barometer, InRange(RangeBarometer, sd.Barometer), "%.3f") + " inHg  out " +
              v(sd.TempOut, InRange(RangeTemperature, sd.TempOut), "%.1f") + " F " +
              v(sd.HumOut, InRange(RangeHumidity, sd.HumOut), "%.0f") + " %  in " +
              v(sd.TempIn, InRange(RangeTemperature, sd.TempIn), "%.1f") + " F " +
              v(sd.HumIn, InRange(RangeHumidity, sd.HumIn), "%.0f") + " %  wind " +
              v(sd.WindSpeed, InRange(RangeWindSpeed, sd.WindSpeed), "%.0f") + " mph " +
              v(sd.WindDir, InRange(RangeWindDir, sd.WindDir), "%.0f") + " deg (10 min " +
              v(c.Wind10MinAvg, InRange(RangeWindSpeed, c.Wind10MinAvg), "%.0f") + ")  rain " +
              v(c.RainRate, InRange(RangeRainRate, c.RainRate), "%.2f") + " in/h, day " +
              v(c.RainDay, InRange(RangeRain, c.RainDay), "%.2f") + " in  dew point " +
              v(loop->DewPoint, InRange(RangeTemperature, loop->DewPoint), "%.1f") + " F\n");
    });

    station->SetConnected(true);
    WaitUntil([&] { return everConnected || closed; }, Seconds(a.ConnectTimeout));
    int rc = kExitOk;
    if (gStop) {
        rc = kExitOk;
    } else if (!everConnected) {
        rc = Fail(kExitUnreachable,
                  "cannot reach the data logger at " + LinkName(a) +
                      (log.LastProblem.empty() ? " (no answer)" : " (" + log.LastProblem + ")"));
    } else {
        auto ended = [&] {
            return (a.Count > 0 && printed >= a.Count) || closed || quiet.hasExpired() ||
                   reconnect.hasExpired();
        };
        WaitUntil(ended, QDeadlineTimer(QDeadlineTimer::Forever));
        if (a.Count > 0 && printed >= a.Count)
            rc = kExitOk;
        else if (gStop)
            rc = kExitOk;
        else if (closed)
            rc = Fail(kExitUnreachable, "the link to the data logger was lost");
        else if (quiet.hasExpired())
            rc = Fail(kExitNoAnswer, "no LOOP packet came for " +
                                         std::to_string(static_cast<int>(std::ceil(a.Timeout))) + " s");
        else
            rc = Fail(log.ConsoleFailing ? kExitNoAnswer : kExitUnreachable,
                      "the link to the data logger could not be opened again");
    }
    station->OnLoopData = TStationLoopEvent();
    station->OnConnectionChange = TStationEvent();
    station->SetConnected(false);
    station.reset();
    TSettings::ResetForTests(); // written into the temporary folder only; let it go with it
    return rc;
}

int Online(const TArgs& a, TLogView& log) {
    if (a.Command == "live")
        return Live(a, log);
    TSession session(a, log);
    int rc = session.Open();
    if (rc != kExitOk)
        return rc;
    if (a.Command == "info")
        return Info(session, a);
    if (a.Command == "time")
        return Time(session, a);
    if (a.Command == "set-time")
        return SetTime(session, a);
    if (a.Command == "rxcheck")
        return RxCheck(session, a);
    if (a.Command == "archive")
        return Archive(session, a);
    return BarData(session, a);
}

} // namespace

int main(int argc, char** argv) {
    const TArgs args = ParseArgs(argc, argv);
    QCoreApplication app(argc, argv);
    // Numbers are printed with a point whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    TPlatformSetup platform;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    TLogView log(args.Verbose);

    int rc = kExitOk;
    if (args.Command == "decode-loop")
        rc = DecodeLoop(args);
    else if (args.Command == "wlk")
        rc = Wlk(args);
    else
        rc = Online(args, log);
    return rc;
}
