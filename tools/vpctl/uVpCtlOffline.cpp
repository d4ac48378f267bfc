// The commands that need no console: decode-loop and wlk.
#include "uVpCtl.h"
#include "uVpCtlOutput.h"

#include "uLoop.h"
#include "uNumUtils.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <cstdio>
#include <fstream>
#include <regex>

namespace {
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

} // namespace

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
