#include "uVpRecords.h"

TRxCheck RxCheckDiff(const TRxCheck& current, const TRxCheck& previous) {
    if (current.Received < previous.Received || current.Missed < previous.Missed)
        return current;
    TRxCheck d;
    d.Received = current.Received - previous.Received;
    d.Missed = current.Missed - previous.Missed;
    d.Resyncs = current.Resyncs - previous.Resyncs;
    d.CrcErrors = current.CrcErrors - previous.CrcErrors;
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
