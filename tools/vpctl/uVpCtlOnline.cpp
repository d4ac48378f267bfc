// The commands that ask the console and print its answer: info, time,
// set-time, rxcheck, bardata and archive.
#include "uVpCtlSession.h"

#include "uArchiveSeed.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"
#include "uVpCtlOutput.h"
#include "uVpUtils.h"

#include <cmath>
#include <cstdio>

namespace {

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
    bool header = a.Csv;
    size_t shown = 0;
    const uint8_t interval = TArchiveSeeder::IntervalOf(records);
    VpU::ForEachConsoleRecord(
        records, setup.RainCollector, interval, [&](const TWlkWeatherRecord& rec, TDateTime day) {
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
                        const std::string name =
                            f.IsList ? f.Name + "[" + std::to_string(i + 1) + "]" : f.Name;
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
            return true;
        });
    if (!a.Json && !a.Csv)
        Print(std::to_string(shown) + " archive records\n");
    return rc;
}

} // namespace

int Online(const TArgs& a, TLogView& log) {
    if (a.Command == "live")
        return Live(a, log);
    if (a.Command == "config")
        return Config(a, log);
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
