// The simulated console's two streams of output: the LOOP packets and the archive
// download (DMP/DMPAFT), page by page with its ACK/NAK/ESC handshake.
#include "uVpSimConsole.h"

#include "uNumUtils.h"
#include "uSharedTimer.h"
#include "uStrUtils.h"

// --- LOOP stream -------------------------------------------------------------

void TVpSimConsole::AdvanceWeather() {
    const uint64_t now = NowMs();
    mWeather.Advance(now - mWeatherMs, ConsoleTime(), InForce());
    mWeatherMs = now;
    StoreArchiveRecords();
    TrackHighsLows();
}

void TVpSimConsole::QueueRawPackets(const std::vector<std::string>& packets) {
    mRawPackets.insert(mRawPackets.end(), packets.begin(), packets.end());
}

void TVpSimConsole::StartStream(uint32_t count) {
    StopStream();
    Reply(std::string(1, kAck));
    if (count == 0)
        return;
    ++mStats.StreamsStarted;
    mStreamAsked = count;
    mStreamLeft = count;
    mStreamSent = 0;
    Log(Format("  LOOP stream of %u packet(s), one every %u ms", count, mOptions.LoopIntervalMs));
    // The first packet follows the ACK at once.
    mStreamDue = NowMs();
    SendLoopPacket();
}

void TVpSimConsole::StopStream() {
    mStreamLeft = 0;
    if (mStreamTimer && TSharedTimer::Instance().Contains(mStreamTimer))
        TSharedTimer::Instance().RemoveTimer(mStreamTimer);
    mStreamTimer = nullptr;
}

void TVpSimConsole::StreamTimerFired(void*) {
    mStreamTimer = nullptr;
    if (Streaming())
        SendLoopPacket();
}

void TVpSimConsole::SendLoopPacket() {
    if (mFaults.Silent) {
        Log("  (silent: LOOP stream ends)");
        StopStream();
        return;
    }
    std::string packet;
    if (!mRawPackets.empty()) {
        packet = mRawPackets.front();
        mRawPackets.pop_front();
    } else {
        AdvanceWeather();
        // LPS 2 sends LOOP2 only, LPS 3 LOOP and LOOP2 in turn.
        const bool loop2 = mStreamMask == 2 || (mStreamMask == 3 && mStreamSent % 2 == 1);
        const bool scripted = mWeather.Scripted();
        TVpSimLoopData data = mWeather.NextPacket(ConsoleTime(), InForce());
        if (!scripted) {
            // The model's packet: the extra sensors the transmitters feed, the barometer as calibrated.
            FillExtraSensors(data);
            if (data.Barometer != TVpSimLoopData::kNoBarometer)
                data.Barometer = static_cast<uint16_t>(data.Barometer + mSetup.BarCal);
        }
        TVpSimLoop2Extras extras = mWeather.Loop2Extras(InForce());
        if (!scripted)
            extras.BarCalibration = static_cast<int16_t>(mSetup.BarCal);
        const std::string encoded = loop2 ? EncodeLoop2Packet(data, extras) : EncodeLoopPacket(data);
        packet = encoded.substr(0, encoded.size() - 2);
        packet = Block(packet);
    }
    ++mStreamSent;
    ++mLinkPackets;
    ++mStats.LoopPackets;
    --mStreamLeft;
    mLastActivity = NowMs();
    Log(Format("  LOOP packet %u of %u", mStreamSent, mStreamAsked));
    Emit(Garbage() + packet, mStreamSent == 1 ? mFaults.LateMs : 0);

    if (mFaults.DropAfter != 0 && mLinkPackets >= mFaults.DropAfter) {
        mDropPending = true;
        StopStream();
        CheckDrop();
        return;
    }
    if (mFaults.StopAfter != 0 && mStreamSent >= mFaults.StopAfter && mStreamLeft > 0) {
        ++mStats.StreamsStopped;
        Log(Format("  LOOP stream stops on purpose after %u packet(s)", mStreamSent));
        StopStream();
        return;
    }
    if (mStreamLeft == 0) {
        Log("  LOOP stream complete");
        return;
    }
    // Keep the beat: a timer that fired a little early or late does not shift the
    // packets after it. After a long stall the beat starts again rather than bursting.
    const uint64_t now = NowMs();
    mStreamDue += mOptions.LoopIntervalMs;
    if (mStreamDue < now)
        mStreamDue = now + mOptions.LoopIntervalMs;
    mStreamTimer = TSharedTimer::Instance().AddTimer(this, static_cast<uint32_t>(mStreamDue - now), true,
                                                     Bind<&TVpSimConsole::StreamTimerFired>(this));
}

// --- archive download ----------------------------------------------------------

void TVpSimConsole::StartDump(int firstPage, int pages) {
    mDumpFirstPage = firstPage;
    mDumpPages = pages;
    mDumpSent = 0;
    mDumpCorrupted = 0;
    mDumpSince = NowMs();
    mDump = pages > 0 ? TDump::Pages : TDump::None;
    Log(Format("  archive download: %d page(s) from page %d", pages, firstPage));
}

bool TVpSimConsole::ProcessDumpByte(char byte) {
    if (mDump == TDump::DateBlock) {
        mDumpData.push_back(byte);
        if (mDumpData.size() < 6)
            return true;
        mDump = TDump::None;
        if (!TNumUtils::CheckCRC(mDumpData, 1, 6)) {
            Log("DMPAFT: date block with a bad CRC: !");
            Reply("!");
            return true;
        }
        const auto word = [&](size_t at) {
            return static_cast<uint16_t>(static_cast<uint8_t>(mDumpData[at]) |
                                         static_cast<uint8_t>(mDumpData[at + 1]) << 8);
        };
        // The records written while no one asked are in the ring too.
        const TVpSimArchive::TPlan plan = Archive().After(word(0), word(2));
        Log(Format("DMPAFT: records after %04X %04u: %d page(s), first record %d of its page", word(0),
                   word(2), plan.Pages, plan.Start));
        std::string header;
        for (const int v : {plan.Pages, plan.Start}) {
            header.push_back(static_cast<char>(v & 0xFF));
            header.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
        Reply(std::string(1, kAck) + Block(header));
        StartDump(plan.FirstPage, plan.Pages);
        return true;
    }
    // Pages: ACK asks for the next, NAK (0x15) for the last one again, ESC ends it.
    if (byte == kAck) {
        if (mDumpSent < mDumpPages) {
            SendDumpPage();
        } else {
            Log("  archive download complete");
            mDump = TDump::None;
        }
    } else if (byte == '' && mDumpSent > 0) {
        ++mStats.PageNaks;
        Log(Format("  page %d asked for again", mDumpSent));
        --mDumpSent;
        SendDumpPage();
    } else if (byte == '') {
        Log(Format("  archive download ended by the PC after %d of %d page(s)", mDumpSent, mDumpPages));
        mDump = TDump::None;
    } else {
        Log("  archive download ended by an unexpected byte");
        mDump = TDump::None;
        return false;
    }
    return true;
}

void TVpSimConsole::SendDumpPage() {
    const int number = ++mDumpSent; // 1-based within the download
    mDumpSince = NowMs();
    if (mFaults.ArchiveLostPage != 0 && static_cast<uint32_t>(number) == mFaults.ArchiveLostPage) {
        Log(Format("  archive page %d withheld on purpose", number));
        return;
    }
    std::string page = mArchive.Page(mDumpFirstPage + number - 1, static_cast<uint8_t>((number - 1) & 0xFF));
    std::string block = Block(page);
    if (mFaults.ArchiveBadCrcPage != 0 && static_cast<uint32_t>(number) == mFaults.ArchiveBadCrcPage &&
        static_cast<uint32_t>(mDumpCorrupted) < mFaults.ArchiveBadCrcTimes) {
        ++mDumpCorrupted;
        ++mStats.CorruptedCrcs;
        block[block.size() - 1] = static_cast<char>(block[block.size() - 1] ^ 0x5A);
        Log(Format("  archive page %d sent with a broken CRC on purpose", number));
    }
    ++mStats.ArchivePages;
    Reply(block);
}
