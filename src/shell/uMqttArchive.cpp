// The publisher's archive topic: each record as it comes, or, with a history store, a
// delivery that resumes from what the broker acknowledged.
#include "uMqttPublisher.h"

#include "uArchiveSeed.h"
#include "uDeliveryCursor.h"
#include "uDiagnostic.h"
#include "uFormatSettings.h"
#include "uHistoryStore.h"
#include "uMqttMessages.h"
#include "uSettings.h"
#include "uTranslate.h"
#include "uWDisplayUtils.h"

#include <algorithm>

void TMqttPublisher::ArchiveRecord(const TArchiveSample& sample) {
    if (!mConnected)
        return;
    if (mCursor && mCursor->Ready()) {
        PumpArchive(); // the record is in the store: it goes in its turn
        return;
    }
    if (mClient->Pending() < kMaxPending)
        Publish(mBaseTopic + "/archive", mqtt::ArchiveJson(sample, mSettings), kQosKeep, false);
}

// ---------------------------------------------------------------------------------
// The archive delivery

void TMqttPublisher::SetHistory(THistoryStore* store) {
    if (store == mHistory)
        return;
    SaveArchiveCursor(true);
    mCursor.reset();
    mHistory = store;
    if (mHistory) {
        mCursor = std::make_unique<TDeliveryCursor>(*mHistory);
        if (!mCursor->Ready())
            LogNotify(TDiagnosticLevel::Warning,
                      Tr("MQTT: the history store cannot keep what the broker has received (") +
                          mHistory->LastError() + Tr("); archive records go out once, as they come"));
    }
    if (mConnected)
        StartArchiveDelivery();
}

std::string TMqttPublisher::ArchiveCursorName() const {
    // One cursor per broker and topic: another broker has received nothing of this one.
    return "mqtt:" + mOptions.Host + ":" + std::to_string(mOptions.Port) + "/" + mBaseTopic;
}

void TMqttPublisher::StartArchiveDelivery() {
    mInFlight.clear();
    mInFlightTimes.clear();
    mArchiveQueue.clear();
    mArchiveAcked.reset();
    if (!mCursor || !mCursor->Ready())
        return;
    const std::optional<int64_t> stored = mCursor->Get(ArchiveCursorName());
    if (stored) {
        mArchiveAcked = *stored;
    } else {
        // A first delivery starts at the newest record (or now, for an empty store that
        // the console's ring is about to fill), not years back.
        mArchiveAcked = mHistory->NewestTime().value_or(UnixSecondsOf(TRuntime::Clock().NowUtc()));
        mCursor->Set(ArchiveCursorName(), *mArchiveAcked);
    }
    mArchiveSaved = *mArchiveAcked;
    mArchiveRead = *mArchiveAcked;
    mArchiveSentNewest = *mArchiveAcked;
    if (mHistory->NewestTime().value_or(0) > *mArchiveAcked)
        LogNotify(TDiagnosticLevel::Info,
                  Tr("MQTT: sending the archive records after ") +
                      FormatDateTime("yyyy-mm-dd hh:nn", DateTimeOfUnix(*mArchiveAcked),
                                     TWDisplayUtils::PointFormat()) +
                      Tr(" UTC, which the broker has not acknowledged yet"));
    PumpArchive();
}

void TMqttPublisher::PumpArchive() {
    if (!mConnected || !mArchiveAcked || !mHistory)
        return;
    while (mInFlight.size() < kArchiveInFlight && mClient->Pending() < kMaxPending) {
        if (mArchiveQueue.empty()) {
            // The next records after those read, a day of them at the most at a time, so a
            // long outage is read in bounded pieces.
            const std::optional<int64_t> newest = mHistory->NewestTime();
            while (mArchiveQueue.empty() && newest && mArchiveRead < *newest) {
                const int64_t to = std::min<int64_t>(*newest + 1, mArchiveRead + 1 + 86400);
                for (const THistoryRecord& r : mHistory->Records(mArchiveRead + 1, to)) {
                    if (mArchiveQueue.size() >= kArchiveBatch)
                        break;
                    mArchiveQueue.push_back(ArchiveSampleOf(r.Time, r.Interval, r.Values));
                }
                mArchiveRead = mArchiveQueue.empty() ? to - 1 : UnixSecondsOf(mArchiveQueue.back().Utc);
            }
            if (mArchiveQueue.empty())
                return; // all sent
        }
        const TArchiveSample& sample = mArchiveQueue.front();
        const int64_t time = UnixSecondsOf(sample.Utc);
        int id = 0;
        if (!mClient->PublishTracked(mBaseTopic + "/archive", mqtt::ArchiveJson(sample, mSettings), kQosKeep,
                                     false, id))
            return; // the connection is going; the next connect starts at the cursor
        mInFlight[id] = time;
        ++mInFlightTimes[time];
        mArchiveSentNewest = std::max(mArchiveSentNewest, time);
        mArchiveQueue.pop_front();
    }
}

void TMqttPublisher::ArchiveDelivered(IMqttClient*, int messageId) {
    const auto it = mInFlight.find(messageId);
    if (it == mInFlight.end())
        return; // a state or discovery message
    const int64_t time = it->second;
    mInFlight.erase(it);
    if (auto t = mInFlightTimes.find(time); t != mInFlightTimes.end() && --t->second <= 0)
        mInFlightTimes.erase(t);
    // Everything sent before the oldest record still unacknowledged is through.
    const int64_t through = mInFlightTimes.empty() ? mArchiveSentNewest : mInFlightTimes.begin()->first - 1;
    if (mArchiveAcked && through > *mArchiveAcked)
        mArchiveAcked = through;
    // Written when caught up, and every few records on the way: a crash resends at
    // most those, which QoS 1 allows anyway.
    SaveArchiveCursor(mInFlight.empty() && mArchiveQueue.empty());
    PumpArchive();
}

void TMqttPublisher::SaveArchiveCursor(bool force) {
    if (!mCursor || !mCursor->Ready() || !mArchiveAcked || *mArchiveAcked <= mArchiveSaved)
        return;
    if (!force && ++mUnsavedAcks < kAcksPerSave)
        return;
    mUnsavedAcks = 0;
    if (mCursor->Set(ArchiveCursorName(), *mArchiveAcked))
        mArchiveSaved = *mArchiveAcked;
}
