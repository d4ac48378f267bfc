// The console's replies other than LOOP: the BARDATA, RXCHECK and VER texts, the
// GETTIME block and the setup-bits byte, and the reception arithmetic done on
// two RXCHECK readings. The archive pages (DMPAFT) have a target of their own,
// fuzz_archive, which runs the whole download.
//
// Input: one byte chooses the reply; the rest is either the raw reply or the
// numbers a well-formed reply is built from.
//
// What must hold:
//  - any text reply is decoded without reading outside it, and every value is
//    finite (bad numbers read as 0, with a warning);
//  - a well-formed BARDATA or RXCHECK reply gives back exactly the numbers it
//    was built from;
//  - the reception share of any two readings is a share (0 to 1, 0 to 100 %),
//    and their difference never overflows;
//  - a version text with a date has revision A or B and model 1 or 2;
//  - a console time is either refused (0) or a moment that encodes back to the
//    same six bytes;
//  - the setup bits give one of the three collector sizes.
#include "FuzzSupport.h"

#include "uValueRanges.h"
#include "uVirtualClock.h"
#include "uVpRecords.h"
#include "uVpUtils.h"

#include <cmath>

namespace {

const std::string kAck = "\n\rOK\n\r";
const std::string kEnd = "\n\r";

void CheckBarDataFinite(const TBarData& b) {
    for (float v : {b.Bar, b.Elevation, b.DewPoint, b.VirtualTemp, b.C})
        FUZZ_CHECK(std::isfinite(v), "BARDATA values are finite");
}

void RawBarData(const std::string& reply) {
    CheckBarDataFinite(VpU::ParseBarData(reply));
}

void BuiltBarData(TFuzzInput& in) {
    int32_t v[9];
    for (int32_t& x : v)
        x = static_cast<int32_t>(in.Long());
    const std::string reply =
        kAck + "BAR " + std::to_string(v[0]) + kEnd + "ELEVATION " + std::to_string(v[1]) + kEnd +
        "DEW POINT " + std::to_string(v[2]) + kEnd + "VIRTUAL TEMP " + std::to_string(v[3]) + kEnd + "C " +
        std::to_string(v[4]) + kEnd + "R " + std::to_string(v[5]) + kEnd + "BARCAL " + std::to_string(v[6]) +
        kEnd + "GAIN " + std::to_string(v[7]) + kEnd + "OFFSET " + std::to_string(v[8]) + kEnd;
    const TBarData b = VpU::ParseBarData(reply);
    CheckBarDataFinite(b);
    FUZZ_CHECK(b.Bar == static_cast<float>(v[0] / 1000.0), "BAR reads back");
    FUZZ_CHECK(b.Elevation == static_cast<float>(v[1]), "ELEVATION reads back");
    FUZZ_CHECK(b.DewPoint == static_cast<float>(v[2]), "DEW POINT reads back");
    FUZZ_CHECK(b.VirtualTemp == static_cast<float>(v[3]), "VIRTUAL TEMP reads back");
    FUZZ_CHECK(b.C == static_cast<float>(v[4] / 10.0), "C reads back");
    FUZZ_CHECK(b.R == static_cast<TFixed>(v[5]) * 10, "R reads back");
    FUZZ_CHECK(b.BarCal == static_cast<TFixed>(v[6]) * 10, "BARCAL reads back");
    FUZZ_CHECK(b.Gain == static_cast<TFixed>(v[7]) * 10, "GAIN reads back");
    FUZZ_CHECK(b.Offset == static_cast<TFixed>(v[8]) * 10, "OFFSET reads back");
}

void CheckReception(const TRxCheck& current, const TRxCheck& previous) {
    for (const TRxCheck& k : {current, RxCheckDiff(current, previous)}) {
        const float ratio = RxCheckRatio(k);
        FUZZ_CHECK(ratio >= 0.0f && ratio <= 1.0f, "the reception ratio is a share");
        FUZZ_CHECK(RxCheckPercent(k) <= 100, "the reception percentage is at most 100");
    }
}

void RawRxCheck(TFuzzInput& in) {
    TRxCheck previous, current;
    const std::string first = in.Text(64);
    const bool okPrevious = VpU::ParseRxCheck(first, previous);
    const bool okCurrent = VpU::ParseRxCheck(in.Rest(), current);
    if (okPrevious && okCurrent)
        CheckReception(current, previous);
}

TRxCheck BuiltRxCheck(TFuzzInput& in) {
    TRxCheck k;
    k.Received = static_cast<int32_t>(in.Long());
    k.Missed = static_cast<int32_t>(in.Long());
    k.Resyncs = static_cast<int32_t>(in.Long());
    k.BestPacketRun = static_cast<int32_t>(in.Long());
    k.CrcErrors = static_cast<int32_t>(in.Long());
    const std::string reply = kAck + " " + std::to_string(k.Received) + " " + std::to_string(k.Missed) + " " +
                              std::to_string(k.Resyncs) + " " + std::to_string(k.BestPacketRun) + " " +
                              std::to_string(k.CrcErrors) + kEnd;
    TRxCheck got;
    FUZZ_CHECK(VpU::ParseRxCheck(reply, got), "a well-formed RXCHECK reply is read");
    FUZZ_CHECK(got.Received == k.Received && got.Missed == k.Missed && got.Resyncs == k.Resyncs &&
                   got.BestPacketRun == k.BestPacketRun && got.CrcErrors == k.CrcErrors,
               "RXCHECK counters read back");
    return got;
}

void Version(const std::string& reply) {
    TVersionInfo info;
    VpU::ParseVersion(reply, info);
    if (reply.size() <= 8) {
        FUZZ_CHECK(info.Text.empty() && info.Date == 0, "a reply too short for a text changes nothing");
        return;
    }
    FUZZ_CHECK(info.Text == reply.substr(6, reply.size() - 8), "the version text is the reply's middle");
    if (info.Date != 0) {
        FUZZ_CHECK(info.Revision == "A" || info.Revision == "B", "a dated version has revision A or B");
        FUZZ_CHECK(info.Model == 1 || info.Model == 2, "a dated version has model 1 or 2");
    } else {
        FUZZ_CHECK(info.Revision.empty() && info.Model == -1, "an undated version leaves revision and model");
    }
}

void ConsoleTime(const std::string& reply) {
    const TDateTime t = VpU::DecodeConsoleTime(reply);
    FUZZ_CHECK(std::isfinite(t), "the console time is finite");
    if (t == 0)
        return;
    FUZZ_CHECK(reply.size() >= 7, "a time is only read from a whole reply");
    FUZZ_CHECK(VpU::EncodeConsoleTime(t) == reply.substr(1, 6), "a console time encodes back to its bytes");
}

void SetupBits(uint8_t bits) {
    TSetupBits sb;
    VpU::ParseSetupBits(bits, sb);
    FUZZ_CHECK(sb.ClickSize == 0.01f || sb.ClickSize == 0.007874016f || sb.ClickSize == 0.003937008f,
               "the collector size is one of the three");
    FUZZ_CHECK(sb.ClockMode <= 1 && sb.IsAm <= 1 && sb.DateOrder <= 1 && sb.CupSize <= 1 && sb.Bit6 <= 1 &&
                   sb.Bit7 <= 1 && sb.RainCollector <= 3,
               "setup bits are bits");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    static TVirtualClock clock;
    clock.Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    switch (in.Byte() % 7) {
    case 0:
        RawBarData(in.Rest());
        break;
    case 1:
        BuiltBarData(in);
        break;
    case 2:
        RawRxCheck(in);
        break;
    case 3: {
        const TRxCheck previous = BuiltRxCheck(in);
        const TRxCheck current = BuiltRxCheck(in);
        CheckReception(current, previous);
        break;
    }
    case 4:
        Version(in.Rest());
        break;
    case 5:
        ConsoleTime(in.Rest());
        break;
    default:
        SetupBits(in.Byte());
        break;
    }
    return 0;
}
