#include "uVpRecords.h"

#include <algorithm>
#include <limits>

namespace {

// The counters come from the console's text and a garbled reply can hold any
// 32-bit number: the difference is taken in 64 bits and kept inside 32.
int32_t CounterDiff(int32_t current, int32_t previous) {
    const int64_t d = static_cast<int64_t>(current) - previous;
    return static_cast<int32_t>(
        std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

TRxCheck RxCheckDiff(const TRxCheck& current, const TRxCheck& previous) {
    if (current.Received < previous.Received || current.Missed < previous.Missed)
        return current;
    TRxCheck d;
    d.Received = CounterDiff(current.Received, previous.Received);
    d.Missed = CounterDiff(current.Missed, previous.Missed);
    d.Resyncs = CounterDiff(current.Resyncs, previous.Resyncs);
    d.CrcErrors = CounterDiff(current.CrcErrors, previous.CrcErrors);
    d.BestPacketRun = current.BestPacketRun == previous.BestPacketRun ? -1 : current.BestPacketRun;
    return d;
}

float RxCheckRatio(const TRxCheck& k) {
    if (k.Missed >= 0 && k.Received > 0)
        return static_cast<float>(static_cast<double>(k.Received) /
                                  (static_cast<double>(k.Received) + static_cast<double>(k.Missed)));
    return 1.0f;
}

uint8_t RxCheckPercent(const TRxCheck& k) {
    if (k.Missed < 0)
        return 100;
    if (k.Received > 0)
        // 64-bit so a console that has counted for years cannot overflow the product.
        return static_cast<uint8_t>(static_cast<int64_t>(k.Received) * 100 /
                                    (static_cast<int64_t>(k.Received) + k.Missed));
    return 100;
}
