#include "uAlarmReception.h"

#include "uVpRecords.h"
#include "uVpSetup.h"

#include <algorithm>

void TReceptionWatch::RxCheck(const TRxCheck& prev, const TRxCheck& cur, int64_t nowMs) {
    const TRxCheck d = RxCheckDiff(cur, prev);
    const int64_t received = d.Received, missed = d.Missed;
    // Nothing counted (a console that answers with zeros) is no reading of reception.
    if (received < 0 || missed < 0 || received + missed <= 0)
        return;
    mHaveRx = true;
    mRxPercent = 100.0 * static_cast<double>(received) / static_cast<double>(received + missed);
    mRxAt = nowMs;
}

void TReceptionWatch::ArchiveRecord(TDateTime recordUtc, int intervalMinutes, uint16_t windSamples,
                                    int channel, TDateTime nowUtc, int64_t nowMs) {
    const std::optional<double> share = SamplePercent(windSamples, intervalMinutes, channel);
    if (!share)
        return;
    const double span = 2.0 * intervalMinutes / 1440.0;
    if (nowUtc - recordUtc > span)
        return;
    mHaveArchive = true;
    mArchivePercent = *share;
    mArchiveAt = nowMs;
    mArchiveSpanMs = 2LL * intervalMinutes * 60000;
}

TReceptionWatch::TSource TReceptionWatch::Source(int64_t nowMs) const {
    if (mHaveRx && nowMs - mRxAt <= kRxCheckFreshMs)
        return TSource::RxCheck;
    if (mHaveArchive && nowMs - mArchiveAt <= mArchiveSpanMs)
        return TSource::Archive;
    return TSource::None;
}

std::optional<double> TReceptionWatch::Percent(int64_t nowMs) const {
    switch (Source(nowMs)) {
    case TSource::RxCheck:
        return mRxPercent;
    case TSource::Archive:
        return mArchivePercent;
    case TSource::None:
        break;
    }
    return std::nullopt;
}

std::optional<double> TReceptionWatch::SamplePercent(uint16_t samples, int intervalMinutes, int channel) {
    if (intervalMinutes <= 0 || channel < 1 || channel > 8)
        return std::nullopt;
    // The transmitter on ID n sends every (40 + n) / 16 seconds.
    const double expected = intervalMinutes * 60.0 * 16.0 / (40.0 + channel);
    return std::min(100.0, 100.0 * samples / expected);
}

int TReceptionWatch::WindChannel(const TVpSetup* setup) {
    if (!setup)
        return 1;
    for (const uint8_t type : {TVpTransmitter::Wind, TVpTransmitter::Iss}) {
        for (size_t i = 0; i < setup->Transmitters.size(); ++i) {
            const TVpTransmitter& t = setup->Transmitters[i];
            if (t.Listened && t.Type == type)
                return static_cast<int>(i) + 1;
        }
    }
    return 1;
}
