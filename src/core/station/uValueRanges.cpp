#include "uValueRanges.h"

#include <cmath>

namespace {

template <typename Range, typename Value>
int CompareScaled(const Range& range, Value current, Value previous, Value currentScaled,
                  Value previousScaled) {
    if (currentScaled == previousScaled)
        return rcEqual;
    if (!range.Comparable)
        return rcNotComparable;
    // The range tests look at the readings themselves, not at their scaled forms.
    if (!InRange(range, current))
        return rcCurrentInvalid;
    if (!InRange(range, previous))
        return rcPreviousInvalid;
    return currentScaled > previousScaled ? rcRisen : rcFallen;
}

// Scaled to whole units of the last shown decimal. A value too large for an
// integer (a wild reading) keeps its floating value; it compares all the same.
double ScaleToPrecision(double value, uint8_t precision) {
    const double scaled = value * std::pow(10.0, precision);
    if (!std::isfinite(scaled))
        return scaled;
    return std::nearbyint(scaled);
}

} // namespace

int CompareReadings(const TIntRange& range, int64_t current, int64_t previous) {
    return CompareScaled(range, current, previous, current, previous);
}

int CompareReadings(const TSingleRange& range, double current, double previous) {
    return CompareScaled(range, current, previous, ScaleToPrecision(current, range.Precision),
                         ScaleToPrecision(previous, range.Precision));
}

int CompareReadings(const TDoubleRange& range, double current, double previous) {
    return CompareScaled(range, current, previous, ScaleToPrecision(current, range.Precision),
                         ScaleToPrecision(previous, range.Precision));
}
