#include "uAccumulator.h"

#include "uDiagnostic.h"
#include "uStrUtils.h"
#include "uTimeUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <vector>

namespace {
int64_t NowUnix() {
    return TUnixTimeUtils::Instance().NowUnix();
}

std::vector<int32_t>& FloodReportedWindows() {
    static std::vector<int32_t> windows;
    return windows;
}

int32_t MaxSamplesFor(int32_t window) {
    // Two per second of window. A window of 0 or less (already reported) holds
    // nothing anyway; one slot keeps the bookkeeping simple.
    return window > 0 && window < INT32_MAX / 2 ? window * 2 : (window > 0 ? INT32_MAX : 1);
}
} // namespace

// ---- TAccumulator ----

TAccumulator::TAccumulator(int32_t window, TFixed defaultValue)
    : mWindow(window), mMaxSamples(MaxSamplesFor(window)), mDefault(defaultValue),
      mSamples(std::make_unique<TAccumulatorSample[]>(1)), mStartTime(NowUnix()) {
    if (window <= 0)
        TDiagnostic::Instance().PreConditionFailed("TAccumulator.Create", 1);
}

TAccumulator::~TAccumulator() = default;

void TAccumulator::ForgetFloodReportsForTests() {
    FloodReportedWindows().clear();
}

void TAccumulator::Add(TFixed value, TDateTime time) {
    AddAt(value, TDateTimeUtils::Instance().ToUnixTime(time));
}

void TAccumulator::Grow() {
    // Linearise into a buffer twice the size (never past the bound); the held
    // samples move to the front.
    const size_t size = std::min(mSlots * 2, static_cast<size_t>(mMaxSamples));
    auto bigger = std::make_unique<TAccumulatorSample[]>(size);
    for (int32_t i = 0; i < mCount; ++i)
        bigger[static_cast<size_t>(i)] = At(i);
    mSamples = std::move(bigger);
    mSlots = size;
    mHead = 0;
}

void TAccumulator::AddAt(TFixed value, int64_t time) {
    AddAt(value, time, NowUnix());
}

void TAccumulator::AddAt(TFixed value, int64_t time, int64_t now) {
    // Through a pointer to the base the kind is not known here: the calls stay virtual.
    struct TAnyKind {
        TAccumulator& A;
        void SampleAdded(const TAccumulatorSample& s) { A.SampleAdded(s); }
        void SampleRemoved(const TAccumulatorSample& s) { A.SampleRemoved(s); }
    };
    TAnyKind any{*this};
    AddAtAs(any, value, time, now);
}

bool TAccumulator::MakeRoomFor(int64_t time) {
    if (!mFloodReported) {
        mFloodReported = true;
        // Said once per run for each length of window: a flooding link floods the
        // statistics of every station built after a reconnect too.
        std::vector<int32_t>& said = FloodReportedWindows();
        if (std::find(said.begin(), said.end(), mWindow) == said.end()) {
            said.push_back(mWindow);
            TDiagnostic::Instance().Notify(
                TDiagnosticLevel::Warning,
                Format(
                    "Readings arrive faster than any console sends them: the %d s statistics keep only the "
                    "newest %d",
                    mWindow, mMaxSamples));
        }
    }
    // The new sample would be the oldest held, so it is the one to leave: the
    // window is already full of newer readings. (The window is not Full by this,
    // the data still reaches back only as far as it did.)
    if (At(0).Time >= time)
        return false;
    const TAccumulatorSample oldest = mSamples[mHead];
    mHead = Slot(1);
    --mCount;
    SampleRemoved(oldest);
    return true;
}

void TAccumulator::Expire() {
    ExpireBefore(NowUnix() - mWindow);
}

void TAccumulator::ExpireBefore(int64_t cutoff) {
    struct TAnyKind {
        TAccumulator& A;
        void SampleRemoved(const TAccumulatorSample& s) { A.SampleRemoved(s); }
    };
    TAnyKind any{*this};
    ExpireBeforeAs(any, cutoff);
}

TFixed TAccumulator::GetSum() const {
    return mCount > 0 ? mSum : mDefault;
}

TFixed TAccumulator::GetSample(int32_t index) const {
    if (index < 0 || index >= mCount) {
        TDiagnostic::Instance().PreConditionFailed("TAccumulator.GetSample(int)", 1);
        return mDefault;
    }
    return At(index).Value;
}

int64_t TAccumulator::GetSampleTime(int32_t index) const {
    if (index < 0 || index >= mCount) {
        TDiagnostic::Instance().PreConditionFailed("TAccumulator.GetSampleTime(int)", 1);
        return 0;
    }
    return At(index).Time;
}

bool TAccumulator::HasData() const {
    return true;
}

// ---- TRunningAverage ----

TRunningAverage::TRunningAverage(int32_t window, TFixed defaultValue) : TAccumulator(window, defaultValue) {}

TFixed TRunningAverage::Average() const {
    if (Count() == 0)
        return Default();
    // Exact integer division with ties to even: compare twice the remainder with the divisor.
    const int64_t n = Count();
    int64_t q = mSum / n;
    int64_t r = mSum % n;
    if (r < 0) { // floor division
        r += n;
        --q;
    }
    if (2 * r > n || (2 * r == n && (q & 1) != 0))
        ++q;
    return q;
}

TFixed TRunningAverage::GetLow() const {
    if (Count() == 0)
        return Default();
    if (!mLowValid) {
        int32_t best = 0;
        for (int32_t i = 1; i < Count(); ++i)
            if (At(i).Value < At(best).Value)
                best = i;
        mLow = At(best).Value;
        mLowTime = At(best).Time;
        mLowValid = true;
    }
    return mLow;
}

TFixed TRunningAverage::GetHigh() const {
    if (Count() == 0)
        return Default();
    if (!mHighValid) {
        int32_t best = 0;
        for (int32_t i = 1; i < Count(); ++i)
            if (At(i).Value > At(best).Value)
                best = i;
        mHigh = At(best).Value;
        mHighTime = At(best).Time;
        mHighValid = true;
    }
    return mHigh;
}

bool TRunningAverage::HasData() const {
    return Count() > 0;
}

// ---- TRunningVectorAverage ----

TRunningVectorAverage::TRunningVectorAverage(int32_t window, TFixed defaultValue)
    : TAccumulator(window, defaultValue), mDegreeTerms(&DegreeTerms()) {}

int64_t TRunningVectorAverage::SinTerm(TFixed direction) {
    return RoundEven(std::sin(FromFixed(direction) * std::numbers::pi / 180.0) * 1000000.0);
}

int64_t TRunningVectorAverage::CosTerm(TFixed direction) {
    return RoundEven(std::cos(FromFixed(direction) * std::numbers::pi / 180.0) * 1000000.0);
}

const TRunningVectorAverage::TDegreeTerms& TRunningVectorAverage::DegreeTerms() {
    static const TDegreeTerms table = [] {
        TDegreeTerms t{};
        for (int d = 0; d <= 360; ++d) {
            t.Sin[d] = SinTerm(d * kFixedScale);
            t.Cos[d] = CosTerm(d * kFixedScale);
        }
        return t;
    }();
    return table;
}

void TRunningVectorAverage::OtherTerms(TFixed direction, int64_t& sinTerm, int64_t& cosTerm) {
    sinTerm = SinTerm(direction);
    cosTerm = CosTerm(direction);
}

TFixed TRunningVectorAverage::Average() const {
    if (Count() == 0)
        return Default();
    const double n = Count();
    const double a = std::atan2(static_cast<double>(mSinSum) / 1000000.0 / n,
                                static_cast<double>(mCosSum) / 1000000.0 / n) *
                     180.0 / std::numbers::pi;
    TFixed result = ToFixed(a);
    if (result < 0)
        result += 360 * kFixedScale;
    return result;
}

bool TRunningVectorAverage::HasData() const {
    return Count() > 0;
}
