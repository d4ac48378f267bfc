// vpctl's command line: the help text, the options and which command takes which.
#include "uVpCtl.h"

#include "uTimeUtils.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <map>
#include <stdexcept>

namespace {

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

History (Brevio's store of archive records, history.sqlite; read-only unless importing):
  history               print the stored records, oldest first
      --from "YYYY-MM-DD[ HH:MM]"  from this local time on
      --to "YYYY-MM-DD[ HH:MM]"    before this local time
      --csv               comma-separated, with a header line (or --json)
  history summary       the climate summary of a month or a year, in the
                        units of brevio's settings, under the station header
      --month YYYY-MM | --year YYYY
      --period P          instead: the highs and lows with their times, the
                          rain and ET and the day counts of a period: today,
                          yesterday, week, month, year, rainyear or all (or
                          --from YYYY-MM-DD [--to YYYY-MM-DD]), console units
  history records       the station's records, all time and per calendar month
  history import-wlk FILE...  add WeatherLink month files ("YYYY-MM.wlk")
  history export        copy every record (and the daily summaries) once to a
                        shared PostgreSQL server, as brevio's [Database] copy does
      --db-url URL        postgresql://user@host:5432/database (default: DbUrl of
                          brevio's settings); the password from PGPASSWORD or
                          ~/.pgpass, never the command line
      --station NAME      the station's name there (default: DbStation, else the
                          station id)
  The store: --db FILE, or --data-dir DIR (default: brevio's data folder).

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

Console setup (online):
  config                every setting the console holds, in words (with --json:
                        one object whose keys are those config set takes)
  config set KEY=VALUE [KEY=VALUE ...]  change settings; every value is
                        checked before anything is sent, every write read back:
      interval=MIN          archive interval: 1, 5, 10, 15, 30, 60 or 120
      rain-collector=SIZE   0.01in, 0.2mm or 0.1mm per tip
      wind-cup=small|large
      rain-season-start=M   month 1 to 12
      latitude=DEG longitude=DEG   tenths of a degree; south and west negative
      elevation=FT          feet (or metres: 158m)
      barometer=INHG        today's sea-level reading (or 1013.2hPa) to
                            calibrate the console's barometer
      time-zone=GMT-0800 | INDEX   a GMT offset, or the console's zone 0-46
      dst=auto|on|off       daylight saving
      transmitter.N=TYPE[:T[,H]][,repeater=A-H]   channel N (1-8): iss, temp,
                            hum, temp_hum, wind, rain, leaf, soil, leaf_soil,
                            sensorlink or none; T/H the extra temperature and
                            humidity (1-7) it feeds. transmitter.3=temp:2
      retransmit=off|on|CHANNEL   the console retransmits the ISS
      offset.temp_in|temp_out|temp_extra1-7=F  (or -0.3c)  calibration
      offset.hum_in|hum_out|hum_extra1-7=PCT   offset.wind_dir=DEG
      temperature-logging=average|last   what archive records hold
      year-rain=IN year-et=IN   the year's totals
  config clear-archive  empty the console's archive
  config lamps on|off   the console's backlight
  config archive start|stop   archiving on or off
  config clear highs|lows day|month|year
      --yes               no questions. Without it a new interval or clearing
                          the archive says how many records the console holds
                          and offers to read them into the history store first
                          (--data-dir DIR or --db FILE; default yes), and
                          clearing highs or lows asks first
  While a brevio runs on the data folder it holds the console link; vpctl then
  leaves the console alone and says so.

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

// A command whose arguments it checks itself.
constexpr size_t kAnyOperands = static_cast<size_t>(-1);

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

} // namespace

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

[[noreturn]] void Usage(const std::string& message) {
    std::fprintf(stderr, "vpctl: %s\nTry 'vpctl --help'.\n", message.c_str());
    std::exit(kExitUsage);
}

TArgs ParseArgs(int argc, char** argv) {
    // QCommandLineParser splits the line ("--opt VALUE", "--opt=VALUE", "--" ending
    // the options); each option is then checked here in the order given, with
    // messages that say what was expected.
    static const char* const kValued[] = {
        "tcp",       "serial",   "baud",           "extra-time", "connect-timeout",
        "timeout",   "n",        "offset",         "click-size", "bardata",
        "elevation", "temp12h",  "prev-year-rain", "day",        "since",
        "db",        "data-dir", "from",           "to",         "month",
        "year",      "db-url",   "station",        "period"};
    static const char* const kSwitches[] = {"flow", "json", "csv", "vv", "yes"};
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const char* name : kValued)
        parser.addOption(QCommandLineOption(name, "", "value"));
    for (const char* name : kSwitches)
        parser.addOption(QCommandLineOption(name));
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
        Usage(parser.errorText().toStdString()); // "Missing value after '--tcp'." and the like
    }
    if (parser.isSet("help")) {
        std::fputs(kHelp, stdout);
        std::exit(kExitOk);
    }

    TArgs a;
    for (const QString& word : parser.positionalArguments()) {
        if (a.Command.empty())
            a.Command = word.toStdString();
        else
            a.Operands.push_back(word.toStdString());
    }
    std::map<QString, int> taken; // values used so far, per option
    for (const QString& name : parser.optionNames()) {
        const bool valued = std::find_if(std::begin(kValued), std::end(kValued),
                                         [&](const char* v) { return name == v; }) != std::end(kValued);
        std::string opt = (name.size() == 1 || name == "vv" ? "-" : "--") + name.toStdString();
        const std::string value =
            valued ? parser.values(name).value(taken[name]++).toStdString() : std::string();
        a.Given.push_back(opt);
        auto need = [&](const char*) -> std::string { return value; };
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
        auto flag = [] {}; // QCommandLineParser refuses a value given to a switch

        if (opt == "--tcp") {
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
        } else if (opt == "--yes") {
            flag();
            a.Yes = true;
        } else if (opt == "--csv") {
            flag();
            a.Csv = true;
        } else if (opt == "--db") {
            a.Db = need("a file");
        } else if (opt == "--data-dir") {
            a.DataDir = need("a folder");
        } else if (opt == "--from") {
            a.From = need("a time");
        } else if (opt == "--to") {
            a.To = need("a time");
        } else if (opt == "--period") {
            a.Period = need("a period");
        } else if (opt == "--month") {
            a.Month = need("YYYY-MM");
        } else if (opt == "--year") {
            a.Year = need("YYYY");
        } else if (opt == "--db-url") {
            a.DbUrl = need("a connection string");
        } else if (opt == "--station") {
            a.Station = need("a name");
        } else if (opt == "--day") {
            a.Day = static_cast<int>(integer("a day", 1, 31));
        } else {
            Usage("unknown option \"" + opt + "\"");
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
        {"history",
         false,
         kAnyOperands,
         {"--db", "--data-dir", "--from", "--to", "--month", "--year", "--csv", "--db-url", "--station",
          "--period"}},
        {"info", true, 0, {}},
        {"live", true, 0, {"-n"}},
        {"time", true, 0, {}},
        {"set-time", true, 0, {"--offset"}},
        {"rxcheck", true, 0, {}},
        {"bardata", true, 0, {}},
        {"archive", true, 0, {"--since", "--csv"}},
        {"config", true, kAnyOperands, {"--yes", "--db", "--data-dir"}},
    };
    if (a.Command.empty())
        Usage("no command given");
    const TCommandInfo* info = nullptr;
    for (const auto& c : commands)
        if (a.Command == c.Name)
            info = &c;
    if (!info)
        Usage("unknown command \"" + a.Command + "\"");
    if (info->Operands != kAnyOperands && a.Operands.size() != info->Operands)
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

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "vpctl: %s\n", message.c_str());
    return code;
}
