// Sliding-window accumulators: the samples of one quantity that arrived within
// the last Window seconds, with their sum (TAccumulator), average, low and high
// (TRunningAverage) or vector average of directions (TRunningVectorAverage).
//
// Samples carry their own time (Unix seconds, UTC), so archive records read at
// start-up can be added late and still land in their place. Expiry is measured
// against the current UTC time of the runtime clock.
//
// Samples live in a ring buffer in ascending time order: expiry drops from the
// front in constant time, appending is constant time, a late sample moves the
// newer ones up by one. The buffer doubles when it is full and is never
// shortened, so after warm-up nothing is allocated and the memory held is at
// most twice the largest number of samples the window has ever held.
//
// A window holds at most two samples per second of its length (MaxSamples).
// No console sends that fast, so at real rates nothing changes; a link that
// floods packets (a simulator at 1 ms) would otherwise grow a day-long window
// without limit. At the bound the oldest sample leaves early to make room, so
// the statistics keep following the newest readings, and the log says so once.
#pragma once

#include "uClock.h"
#include "uFixedPoint.h"

#include <cstdint>
#include <memory>
#include <vector>

struct TAccumulatorSample {
    int64_t Time; // Unix seconds
    TFixed Value;
};

class TAccumulator {
public:
    // Window in seconds (greater than 0); Default is reported while no sample is held.
    TAccumulator(int32_t window, TFixed defaultValue);
    virtual ~TAccumulator();
    TAccumulator(const TAccumulator&) = delete;
    TAccumulator& operator=(const TAccumulator&) = delete;
    // The warning about a flood is given once per run for each window length; tests start
    // afresh.
    static void ForgetFloodReportsForTests();

    // Time is a UTC TDateTime, converted to Unix seconds rounded to the nearest second.
    void Add(TFixed value, TDateTime time);
    void AddAt(TFixed value, int64_t time);
    // As AddAt, with the current Unix time already read: an owner that adds one
    // reading to many accumulators reads the clock once for all of them.
    void AddAt(TFixed value, int64_t time, int64_t now);
    // Drops every sample that has left the window as of now: a sample stays while
    // its time is strictly later than now - Window.
    void Expire();
    void ExpireBefore(int64_t cutoff);

    TFixed GetSum() const;
    // Value of the index-th held sample, 0 the oldest; 0 <= index < Count().
    TFixed GetSample(int32_t index) const;
    int64_t GetSampleTime(int32_t index) const;
    virtual bool HasData() const;

    int32_t Count() const { return mCount; }
    // True once the data covers the whole window; never returns to false.
    bool Full() const { return mFull; }
    int32_t Window() const { return mWindow; }
    TFixed Default() const { return mDefault; }
    int64_t StartTime() const { return mStartTime; }
    // Slots allocated for samples (for the memory bound).
    size_t Capacity() const { return mSlots; }
    // The most samples the window keeps: one per half second of its length.
    int32_t MaxSamples() const { return mMaxSamples; }

protected:
    virtual void SampleRemoved(const TAccumulatorSample& sample);
    virtual void SampleAdded(const TAccumulatorSample& sample);

    const TAccumulatorSample& At(int32_t index) const { return mSamples[Slot(index)]; }

    // AddAt's work, calling Self's own SampleAdded and SampleRemoved directly: a window
    // whose kind is known (the final classes below) takes a sample without an indirect
    // call for each sample that arrives and each that leaves.
    template <typename TSelf> void AddAtAs(TSelf& self, TFixed value, int64_t time, int64_t now);
    template <typename TSelf> void ExpireBeforeAs(TSelf& self, int64_t cutoff);

    TFixed mSum = 0;

private:
    size_t Slot(int32_t index) const {
        size_t s = mHead + static_cast<size_t>(index);
        return s >= mSlots ? s - mSlots : s;
    }
    void Grow();
    // At the sample bound: drops the oldest held sample for one at Time, or
    // gives false when the new one is itself the oldest and is not kept.
    bool MakeRoomFor(int64_t time);

    int32_t mWindow;
    int32_t mMaxSamples;
    TFixed mDefault;
    // Ring buffer of mSlots samples: mCount samples from mHead on. An array and its size
    // rather than a vector: the size is read at every step around the ring.
    std::unique_ptr<TAccumulatorSample[]> mSamples;
    size_t mSlots = 1;
    size_t mHead = 0;
    int32_t mCount = 0;
    int64_t mNewestTime = 0; // the time of the newest held sample, while one is held
    int64_t mStartTime;
    bool mFull = false;
    bool mFloodReported = false;
};

// A plain sum whose kind is known where it is fed: its samples come without an indirect
// call.
class TSumAccumulator final : public TAccumulator {
public:
    using TAccumulator::TAccumulator;

    using TAccumulator::AddAt;
    void AddAt(TFixed value, int64_t time, int64_t now) { AddAtAs(*this, value, time, now); }
};

class TRunningAverage final : public TAccumulator {
public:
    TRunningAverage(int32_t window, TFixed defaultValue);

    using TAccumulator::AddAt;
    void AddAt(TFixed value, int64_t time, int64_t now) { AddAtAs(*this, value, time, now); }

    // Sum / Count rounded to the nearest unit, ties to even; Default while empty.
    TFixed Average() const;
    // Lowest and highest held value (of equal ones the oldest); Default while empty.
    TFixed GetLow() const;
    TFixed GetHigh() const;
    // Times of the samples that GetLow and GetHigh give.
    int64_t GetLowTime() const {
        GetLow();
        return mLowTime;
    }
    int64_t GetHighTime() const {
        GetHigh();
        return mHighTime;
    }
    bool HasData() const override;

protected:
    friend class TAccumulator; // AddAtAs calls these directly
    void SampleRemoved(const TAccumulatorSample& sample) override;
    void SampleAdded(const TAccumulatorSample& sample) override;

private:
    // Kept incrementally while samples arrive; recomputed from the held samples
    // only after the sample that held them has left.
    mutable TFixed mLow = 0;
    mutable bool mLowValid = false;
    mutable int64_t mLowTime = 0;
    mutable TFixed mHigh = 0;
    mutable bool mHighValid = false;
    mutable int64_t mHighTime = 0;
};

class TRunningVectorAverage final : public TAccumulator {
public:
    TRunningVectorAverage(int32_t window, TFixed defaultValue);

    using TAccumulator::AddAt;
    void AddAt(TFixed value, int64_t time, int64_t now) { AddAtAs(*this, value, time, now); }

    // Direction of the mean unit vector, degrees as fixed-point, 0 up to 360.
    TFixed Average() const;
    bool HasData() const override;

protected:
    friend class TAccumulator; // AddAtAs calls these directly
    void SampleRemoved(const TAccumulatorSample& sample) override;
    void SampleAdded(const TAccumulatorSample& sample) override;

private:
    static int64_t SinTerm(TFixed direction);
    static int64_t CosTerm(TFixed direction);
    // The terms of every whole degree, 0 to 360, made once by the same formulas: a console
    // reports its direction in whole degrees, and each sample's terms are needed twice (when
    // it arrives and when it leaves the window), in two windows.
    struct TDegreeTerms {
        int64_t Sin[361];
        int64_t Cos[361];
    };
    static const TDegreeTerms& DegreeTerms();
    // Both terms of a direction: from the table for a whole degree, else computed.
    void Terms(TFixed direction, int64_t& sinTerm, int64_t& cosTerm) const {
        const TFixed d = direction / kFixedScale;
        if (direction >= 0 && direction <= 360 * kFixedScale && d * kFixedScale == direction) {
            sinTerm = mDegreeTerms->Sin[d];
            cosTerm = mDegreeTerms->Cos[d];
            return;
        }
        OtherTerms(direction, sinTerm, cosTerm);
    }
    static void OtherTerms(TFixed direction, int64_t& sinTerm, int64_t& cosTerm);
    const TDegreeTerms* mDegreeTerms; // DegreeTerms(), looked up once
    // Sums of the rounded sines and cosines in millionths. 64-bit: a day-long
    // window of one-second samples would overflow 32 bits.
    int64_t mSinSum = 0;
    int64_t mCosSum = 0;
};

// In the header: the final classes' own versions call these, and a window whose kind is
// known takes them with no call at all.
inline void TAccumulator::SampleRemoved(const TAccumulatorSample& sample) {
    mSum -= sample.Value;
}

inline void TAccumulator::SampleAdded(const TAccumulatorSample& sample) {
    mSum += sample.Value;
    if (!mFull && sample.Time < mStartTime)
        mStartTime = sample.Time;
}

inline void TRunningAverage::SampleAdded(const TAccumulatorSample& sample) {
    TAccumulator::SampleAdded(sample);
    if (Count() == 1 || sample.Value < mLow) {
        mLow = sample.Value;
        mLowTime = sample.Time;
    }
    if (Count() == 1 || sample.Value > mHigh) {
        mHigh = sample.Value;
        mHighTime = sample.Time;
    }
}

inline void TRunningAverage::SampleRemoved(const TAccumulatorSample& sample) {
    TAccumulator::SampleRemoved(sample);
    if (sample.Time == mLowTime || sample.Value <= mLow)
        mLowValid = false;
    if (sample.Time == mHighTime || sample.Value >= mHigh)
        mHighValid = false;
}

inline void TRunningVectorAverage::SampleAdded(const TAccumulatorSample& sample) {
    TAccumulator::SampleAdded(sample);
    int64_t s = 0, c = 0;
    Terms(sample.Value, s, c);
    mSinSum += s;
    mCosSum += c;
}

inline void TRunningVectorAverage::SampleRemoved(const TAccumulatorSample& sample) {
    TAccumulator::SampleRemoved(sample);
    int64_t s = 0, c = 0;
    Terms(sample.Value, s, c);
    mSinSum -= s;
    mCosSum -= c;
}

template <typename TSelf> void TAccumulator::ExpireBeforeAs(TSelf& self, int64_t cutoff) {
    if (!mFull && cutoff >= mStartTime)
        mFull = true;
    while (mCount > 0 && mSamples[mHead].Time <= cutoff) {
        // Handed on from its slot, which stays as it is until a later sample takes it.
        const TAccumulatorSample& sample = mSamples[mHead];
        mHead = Slot(1);
        --mCount;
        self.TSelf::SampleRemoved(sample);
    }
    if (mCount == 0)
        mHead = 0;
}

template <typename TSelf> void TAccumulator::AddAtAs(TSelf& self, TFixed value, int64_t time, int64_t now) {
    const int64_t cutoff = now - mWindow;
    if (time > cutoff) {
        ExpireBeforeAs(self, cutoff);
        if (mCount >= mMaxSamples && !MakeRoomFor(time))
            return;
        if (static_cast<size_t>(mCount) == mSlots)
            Grow();
        // The new sample goes after the newest held sample that is strictly older,
        // so a sample with the same time as held ones goes before them.
        // Most samples are the newest yet: mNewestTime tells so without a look into the ring.
        int32_t place = mCount;
        if (mCount > 0 && mNewestTime >= time) {
            while (place > 0 && At(place - 1).Time >= time)
                --place;
            for (int32_t i = mCount; i > place; --i)
                mSamples[Slot(i)] = mSamples[Slot(i - 1)];
        } else {
            mNewestTime = time;
        }
        // Stored field by field and handed on from its slot: a sample built on the stack
        // and copied in whole is written in two halves and read back in one, a read that
        // waits for both writes to reach the cache.
        TAccumulatorSample& sample = mSamples[Slot(place)];
        sample.Time = time;
        sample.Value = value;
        ++mCount;
        self.TSelf::SampleAdded(sample);
    }
    // A sample too old for the window is not kept, but it proves that the data
    // reaches back past the window's start.
    if (!mFull && time <= cutoff)
        mFull = true;
}
