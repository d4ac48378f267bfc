// The console archive download (DMPAFT) of the console client: the command and its
// date block, then the console's pages one by one, checked and cut to the records
// that are new.
#include "uVpClient.h"

#include "uFormatSettings.h"
#include "uNumUtils.h"
#include "uStrUtils.h"
#include "uTranslate.h"

namespace {

const PVpCommand kDmpAft = VpCmd(vcDmpAft);

constexpr char kPcNak = '\x15'; // "send that page again"
constexpr char kEscape = '\x1B';

// A console clock may run somewhat ahead of the PC's; a record stamped further
// ahead than this cannot be one the console has written.
constexpr double kArchiveFutureSlackDays = 1.0 / 24.0;

uint16_t LeWord(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

// Date stamp << 16 | time stamp of a local date-time, as the console orders its records.
uint32_t ArchiveStampOf(TDateTime local) {
    const TDateTimeFields t = DecodeDateTime(local);
    const uint32_t date = static_cast<uint32_t>(t.Day + t.Month * 32 + (t.Year - 2000) * 512);
    const uint32_t time = static_cast<uint32_t>(t.Hour * 100 + t.Minute);
    return date << 16 | time;
}

std::string StampText(uint32_t stamp) {
    const uint32_t date = stamp >> 16;
    const uint32_t time = stamp & 0xFFFF;
    return Format("%04u-%02u-%02u %02u:%02u", date / 512 + 2000, (date / 32) % 16, date % 32, time / 100,
                  time % 100);
}

// True when a record stamp names a day that exists and a time within it. A console
// whose archive memory was damaged can hold a record with a page CRC that checks and
// a stamp such as month 13; that record says nothing usable.
// Minutes since 2000-01-01 of a real stamp, to measure a step between two records.
int64_t StampMinutes(uint32_t stamp) {
    const uint32_t date = stamp >> 16;
    const uint32_t time = stamp & 0xFFFF;
    return (DaysFromCivil(date / 512 + 2000, (date / 32) % 16, date % 32) - DaysFromCivil(2000, 1, 1)) *
               1440 +
           time / 100 * 60 + time % 100;
}

// A step back in the ring shorter than this is the console's clock being set
// back (by its owner or by our own clock sync), not the ring's oldest data:
// the ring spans at least 42 hours (2560 one-minute records).
constexpr int64_t kClockSetBackMinutes = 2 * 60;

bool RealStamp(uint32_t stamp) {
    const uint32_t date = stamp >> 16;
    const uint32_t time = stamp & 0xFFFF;
    return IsRealDate(static_cast<int>(date / 512 + 2000), static_cast<int>((date / 32) % 16),
                      static_cast<int>(date % 32)) &&
           time / 100 <= 23 && time % 100 <= 59;
}

} // namespace

std::string TVpClient::EncodeArchiveStamp(TDateTime sinceLocal) {
    TMethodTrace trace("TVpClient.EncodeArchiveStamp(dateTime)");
    const uint32_t stamp = sinceLocal <= 0 ? 0 : ArchiveStampOf(sinceLocal);
    std::string out;
    for (const uint32_t word : {stamp >> 16, stamp & 0xFFFF}) {
        out.push_back(static_cast<char>(word & 0xFF));
        out.push_back(static_cast<char>(word >> 8));
    }
    return out;
}

void TVpClient::RequestArchive(TDateTime sinceLocal, TVpComDataEvent onData, int32_t retries) {
    TMethodTrace trace("TVpClient.RequestArchive(dateTime,TVpComDataEvent,int)");
    RequestCommand(kDmpAft, AppendCRC(EncodeArchiveStamp(sinceLocal)), std::move(onData), retries);
}

// ---------------------------------------------------------------------------
// The archive download: ACK to the command, the date block, ACK and the page
// count, then page after page, each asked for with ACK (or again with NAK).

void TVpClient::ArchiveSend(char byte, int32_t replyLength, uint32_t& timeout) {
    // Sent from inside the read, which goes on for the reply the byte asks for.
    mComm->ClearPktDefs();
    mComm->AddPktDef("", "", replyLength);
    mComm->OnWrite = TCommStatusEvent();
    mComm->ClearBuffers();
    mComm->WriteString(std::string(1, byte), Current.Command->Timeout + ExtraTime);
    timeout = Current.Command->Timeout + ExtraTime;
}

void TVpClient::ArchiveEnd(bool success, const std::string& failure) {
    const auto alive = mAlive;
    if (success) {
        Notify(Format(Tr("Received %d console archive records"), mArchiveRecords), TDiagnosticLevel::Info);
        LastResponseTick = TickStamp(Now());
        NotifyHandler("", TVpComResultStatus::Finished);
    } else {
        Notify(failure, TDiagnosticLevel::Warning);
        // The console stops sending on ESC; the next request starts with a
        // wake-up in case it is still in the middle of a page.
        if (mComm->IsConnected() && !mComm->Writing()) {
            mComm->OnWrite = TCommStatusEvent();
            mComm->WriteString(std::string(1, kEscape), Current.Command->Timeout + ExtraTime);
        }
        LastResponseTick = 0;
        NotifyHandler("", TVpComResultStatus::Failed);
    }
    if (*alive)
        CurrentRequestComplete(success);
}

void TVpClient::ArchiveReadEvent(TComm*, const std::string& data, const std::string& errorText,
                                 bool& keepReading, uint32_t& timeout) {
    TMethodTrace trace("TVpClient.ArchiveReadEvent(obj,str,str,bool,card)");
    keepReading = false;
    if (Current.Command == nullptr)
        return;
    switch (mArchivePhase) {
    case TArchivePhase::Ack:
        if (!errorText.empty()) {
            FailedAttempt(data, errorText);
            return;
        }
        if (data.size() == 1 && data[0] == kConsoleNak) {
            RejectCurrent(data);
            return;
        }
        // The date block goes out; the console answers ACK and the page count.
        mArchivePhase = TArchivePhase::Header;
        keepReading = true;
        mComm->ClearPktDefs();
        mComm->AddPktDef(std::string(1, kVpAck), "", 7);
        mComm->AddPktDef(std::string(1, kConsoleNak), "", 1);
        mComm->OnWrite = TCommStatusEvent();
        mComm->ClearBuffers();
        mComm->WriteString(Current.Args, Current.Command->Timeout + ExtraTime);
        return;
    case TArchivePhase::Header: {
        if (!errorText.empty()) {
            FailedAttempt(data, errorText);
            return;
        }
        if (data.size() == 1) {
            Notify(Tr("Console refused the archive date block (bad CRC)"), TDiagnosticLevel::Warning);
            FailedAttempt(data, "Rejected");
            return;
        }
        if (!CheckCRC(data, 2, 6)) {
            Notify(Tr("Console archive page count failed CRC check"), TDiagnosticLevel::Warning);
            mComm->OnWrite = TCommStatusEvent();
            mComm->WriteString(std::string(1, kEscape), Current.Command->Timeout + ExtraTime);
            FailedAttempt(data, "CRC");
            return;
        }
        mArchivePages = LeWord(data, 1);
        mArchiveStart = LeWord(data, 3);
        mArchivePage = 0;
        mArchiveRecords = 0;
        mArchiveAttempts = 1;
        const std::string& a = Current.Args;
        mArchiveSince = a.size() >= 4 ? static_cast<uint32_t>(LeWord(a, 0)) << 16 | LeWord(a, 2) : 0;
        mArchiveLast = mArchiveSince;
        mArchiveFuture = ArchiveStampOf(TRuntime::Clock().NowLocal() + kArchiveFutureSlackDays);
        LastResponseTick = TickStamp(Now());
        // A full ring read from its oldest record ends in the page it began in.
        if (mArchivePages > kArchiveRingPages + 1 || mArchiveStart >= kArchiveRecordsPerPage) {
            ArchiveEnd(false, Format(Tr("Console archive download abandoned: %d pages from record %d is "
                                        "not possible"),
                                     mArchivePages, mArchiveStart));
            return;
        }
        Notify(Format(Tr("Console archive holds %d new pages"), mArchivePages), TDiagnosticLevel::Info);
        if (mArchivePages == 0) {
            ArchiveEnd(true, "");
            return;
        }
        // From here on a failure ends the download; repeating the whole command
        // would deliver the pages taken so far twice.
        Current.Retries = -1;
        mArchivePhase = TArchivePhase::Page;
        keepReading = true;
        ArchiveSend(kVpAck, kArchivePageSize, timeout);
        return;
    }
    case TArchivePhase::Page:
        break;
    }

    if (errorText.empty() && CheckCRC(data, 1, kArchivePageSize)) {
        std::string records;
        const bool more = ArchivePage(data, records);
        LastResponseTick = TickStamp(Now());
        if (!records.empty()) {
            const auto alive = mAlive;
            NotifyHandler(records, TVpComResultStatus::MorePackets);
            if (!*alive || Current.Command == nullptr)
                return;
        }
        if (!more) {
            // Pages the console still holds for us are not wanted.
            if (mArchivePage < mArchivePages) {
                mComm->OnWrite = TCommStatusEvent();
                mComm->ClearBuffers();
                mComm->WriteString(std::string(1, kEscape), Current.Command->Timeout + ExtraTime);
            }
            ArchiveEnd(true, "");
            return;
        }
        mArchiveAttempts = 1;
        keepReading = true;
        ArchiveSend(kVpAck, kArchivePageSize, timeout);
        return;
    }
    const int32_t page = mArchivePage + 1;
    const bool damaged = errorText.empty() || errorText != kCommTimedOut;
    if (mArchiveAttempts >= kArchivePageAttempts) {
        ArchiveEnd(false, Format(damaged ? Tr("Console archive page %d of %d failed CRC check %d times; "
                                              "download abandoned")
                                         : Tr("Console archive page %d of %d did not arrive after %d "
                                              "requests; download abandoned"),
                                 page, mArchivePages, mArchiveAttempts));
        return;
    }
    ++mArchiveAttempts;
    Notify(Format(damaged ? Tr("Console archive page %d failed CRC check; asking again")
                          : Tr("Console archive page %d did not arrive; asking again"),
                  page),
           TDiagnosticLevel::Info);
    keepReading = true;
    ArchiveSend(kPcNak, kArchivePageSize, timeout);
}

bool TVpClient::ArchivePage(const std::string& page, std::string& records) {
    ++mArchivePage;
    const int32_t first = mArchivePage == 1 ? mArchiveStart : 0;
    for (int32_t i = first; i < kArchiveRecordsPerPage; ++i) {
        const size_t at = 1 + static_cast<size_t>(i * kArchiveRecordSize);
        const std::string record = page.substr(at, kArchiveRecordSize);
        const uint32_t stamp = static_cast<uint32_t>(LeWord(record, 0)) << 16 | LeWord(record, 2);
        if (stamp == 0xFFFFFFFFu || stamp == 0) {
            // Never written: the newest record lies behind us.
            return false;
        }
        if (!RealStamp(stamp)) {
            // Skipped, and the newest-record mark left where it is: a stamp such as
            // month 13 would otherwise rank above every sound record after it, which
            // would then look like the start of older data and end the download
            // there - at every download, until the console overwrites the record.
            Notify(Format(Tr("Console archive record %d of page %d has no valid date and time (%s); "
                             "skipped"),
                          i + 1, mArchivePage, StampText(stamp).c_str()),
                   TDiagnosticLevel::Warning);
            continue;
        }
        if (stamp <= mArchiveLast) {
            if (mArchiveRecords == 0 && stamp <= mArchiveSince && mArchiveSince != 0)
                continue; // older than asked for: the console's start index was generous
            if (mArchiveRecords == 0 ||
                StampMinutes(mArchiveLast) - StampMinutes(stamp) > kClockSetBackMinutes) {
                // The ring wrapped here: what follows is older data.
                return false;
            }
            // The console's clock was set back: the records from here on are
            // new ones, stamped with times already passed; the station sorts
            // out which of the two stamps a time belongs to.
            Notify(Format(Tr("Console archive: the console's clock was set back from %s to %s; reading on"),
                          StampText(mArchiveLast).c_str(), StampText(stamp).c_str()),
                   TDiagnosticLevel::Info);
        }
        if (static_cast<uint8_t>(record[42]) != 0) {
            Notify(Format(Tr("Console archive record of %s is not a Rev B record; download ended"),
                          StampText(stamp).c_str()),
                   TDiagnosticLevel::Warning);
            return false;
        }
        if (stamp > mArchiveFuture) {
            Notify(Format(Tr("Console archive record of %s lies in the future; download ended"),
                          StampText(stamp).c_str()),
                   TDiagnosticLevel::Warning);
            return false;
        }
        mArchiveLast = stamp;
        ++mArchiveRecords;
        records += record;
    }
    return mArchivePage < mArchivePages;
}
