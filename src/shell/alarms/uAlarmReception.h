// The share of the outside transmitter's packets the console received, for the
// reception alarm, from either of two sources:
//  - the console's RXCHECK counters, read every two minutes: the packets received and
//    missed since the reading before;
//  - each archive record's count of wind samples, against what the anemometer's
//    transmitter sends in the record's interval: one packet every (40 + ID) / 16
//    seconds (2.5625 s on ID 1). A console that does not answer RXCHECK still writes
//    these.
// RXCHECK drives while it answers: it counts every packet, not only those that bore
// wind, and it is fresher. The archive records drive once RXCHECK has not answered for
// kRxCheckFreshMs. A share is a reading for as long as its source would have given the
// next one, twice over; after that there is no reading.
//
// Pure logic on the caller's millisecond clock and the record's own time.
#pragma once

#include "uClock.h"

#include <cstdint>
#include <optional>

struct TRxCheck;
struct TVpSetup;

class TReceptionWatch {
public:
    static constexpr int64_t kRxCheckFreshMs = 10 * 60000;

    enum class TSource : uint8_t { None, RxCheck, Archive };

    // New RXCHECK counters (prev: the reading before; the console restarts them at midnight).
    void RxCheck(const TRxCheck& prev, const TRxCheck& cur, int64_t nowMs);
    // An archive record: its end time, interval (minutes) and wind samples; channel is the
    // ID of the transmitter that carries the anemometer. A record older than two of its
    // intervals (one of the download after a connect) tells nothing of now.
    void ArchiveRecord(TDateTime recordUtc, int intervalMinutes, uint16_t windSamples, int channel,
                       TDateTime nowUtc, int64_t nowMs);

    // The share now, in percent, and where it comes from.
    std::optional<double> Percent(int64_t nowMs) const;
    TSource Source(int64_t nowMs) const;

    // The wind samples of a record as a share of those sent in its interval (at most 100).
    static std::optional<double> SamplePercent(uint16_t samples, int intervalMinutes, int channel);
    // The channel (1-8) whose transmitter carries the anemometer: a listened wireless
    // anemometer transmitter, else the first listened ISS; 1 (where a cabled ISS always
    // is) when the setup is not known.
    static int WindChannel(const TVpSetup* setup);

private:
    bool mHaveRx = false;
    double mRxPercent = 0;
    int64_t mRxAt = 0;
    bool mHaveArchive = false;
    double mArchivePercent = 0;
    int64_t mArchiveAt = 0;
    int64_t mArchiveSpanMs = 0; // how long the share stands
};
