/*
 * Keeps archive records in a ring of fixed-size slots and hands them out as download pages.
 * EncodeArchiveRecord packs values into the byte layout, Add stores the result at mNext, and once
 * the ring is full each new record replaces the oldest. After turns a date and time into the pages
 * to send, and Page then builds them one by one. The search relies on records being added in order
 * of time.
 */
#include "uVpSimArchive.h"

#include <algorithm>
#include <cstddef>

namespace {
// Low byte first: 0x1234 is stored as 34 12.
void Put(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
} // namespace

std::string EncodeArchiveRecord(const TVpSimArchiveData& d) {
    std::string r(TVpSimArchive::kRecordSize, '\0');
    Put(r, 0, d.Date);
    Put(r, 2, d.Time);
    // The cast keeps the bit pattern of a negative value, so -5 becomes FFFB and is stored as FB
    // FF.
    Put(r, 4, static_cast<uint16_t>(d.TempOut));
    Put(r, 6, static_cast<uint16_t>(d.TempOutHigh));
    Put(r, 8, static_cast<uint16_t>(d.TempOutLow));
    Put(r, 10, d.RainClicks);
    Put(r, 12, d.RainRateHigh);
    Put(r, 14, d.Barometer);
    Put(r, 16, d.Solar);
    Put(r, 18, d.WindSamples);
    Put(r, 20, static_cast<uint16_t>(d.TempIn));
    r[22] = static_cast<char>(d.HumIn);
    r[23] = static_cast<char>(d.HumOut);
    r[24] = static_cast<char>(d.WindAvg);
    r[25] = static_cast<char>(d.WindHigh);
    r[26] = static_cast<char>(d.WindHighDir);
    r[27] = static_cast<char>(d.WindDir);
    r[28] = static_cast<char>(d.UvAvg);
    r[29] = static_cast<char>(d.Et);
    Put(r, 30, d.SolarHigh);
    r[32] = static_cast<char>(d.UvHigh);
    r[33] = static_cast<char>(d.ForecastRule);
    // The small arrays interleave in the layout, so each loop fills several separate runs. The
    // last byte written is 51, so kRecordSize must be at least 52.
    for (size_t i = 0; i < 2; ++i) {
        r[34 + i] = static_cast<char>(d.LeafTemp[i]);
        r[36 + i] = static_cast<char>(d.LeafWetness[i]);
        r[43 + i] = static_cast<char>(d.ExtraHum[i]);
    }
    for (size_t i = 0; i < 4; ++i) {
        r[38 + i] = static_cast<char>(d.SoilTemp[i]);
        r[48 + i] = static_cast<char>(d.SoilMoisture[i]);
    }
    r[42] = static_cast<char>(d.RecordType);
    for (size_t i = 0; i < 3; ++i)
        r[45 + i] = static_cast<char>(d.ExtraTemp[i]);
    return r;
}

TVpSimArchive::TVpSimArchive() {
    Clear();
}

void TVpSimArchive::Clear() {
    // Memory never written reads 0xFF, which is how a client sees the end.
    mData.assign(static_cast<size_t>(kRecords) * kRecordSize, 0xFF);
    mNext = 0;
    mCount = 0;
}

void TVpSimArchive::Add(const std::string& record) {
    std::string r = record;
    // Cut or padded to one slot, so that a record of the wrong length cannot spill into its
    // neighbour.
    r.resize(kRecordSize, '\xFF');
    std::copy(r.begin(), r.end(), mData.begin() + static_cast<std::ptrdiff_t>(mNext) * kRecordSize);
    mNext = (mNext + 1) % kRecords;
    mCount = std::min(mCount + 1, kRecords);
}

std::string TVpSimArchive::Record(int index) const {
    // The double modulo also wraps negative indexes: -1 becomes the last slot.
    const auto at =
        mData.begin() + static_cast<std::ptrdiff_t>(((index % kRecords) + kRecords) % kRecords) * kRecordSize;
    return std::string(at, at + kRecordSize);
}

int TVpSimArchive::OldestPage() const {
    // Until the ring has filled, the oldest record is in slot 0; from then on it is the one mNext
    // will overwrite next.
    return mCount < kRecords ? 0 : mNext / kRecordsPerPage;
}

TVpSimArchive::TPlan TVpSimArchive::After(uint16_t date, uint16_t time) const {
    TPlan plan;
    if (mCount == 0)
        return plan;
    // With the date in the upper half, one comparison orders by date first and time second. Zero
    // for both asks for everything.
    const uint32_t asked = static_cast<uint32_t>(date) << 16 | time;
    const int oldest = mCount < kRecords ? 0 : mNext;
    // Records run oldest to newest from `oldest`; find the first one newer than asked.
    int first = -1;
    for (int k = 0; k < mCount; ++k) {
        const std::string r = Record(oldest + k);
        const uint32_t stamp =
            static_cast<uint32_t>(static_cast<uint8_t>(r[0]) | static_cast<uint8_t>(r[1]) << 8) << 16 |
            static_cast<uint32_t>(static_cast<uint8_t>(r[2]) | static_cast<uint8_t>(r[3]) << 8);
        if (asked == 0 || stamp > asked) {
            first = (oldest + k) % kRecords;
            break;
        }
    }
    if (first < 0)
        return plan;
    const int newest = (mNext + kRecords - 1) % kRecords;
    plan.FirstPage = first / kRecordsPerPage;
    plan.Start = first % kRecordsPerPage;
    const int lastPage = newest / kRecordsPerPage;
    // Adding kPages handles a wrap: with, say, 512 pages, going from page 510 to page 2 gives 5.
    plan.Pages = (lastPage - plan.FirstPage + kPages) % kPages + 1;
    // A full ring read from its oldest record ends in the page it began in.
    if (plan.Pages == 1 && first > newest)
        plan.Pages = kPages + 1;
    return plan;
}

// Records follow in slot order, not by age, so the page where the ring wraps holds new and old
// ones side by side. The four filler bytes end the page; no CRC is added here.
std::string TVpSimArchive::Page(int page, uint8_t sequence) const {
    std::string p(1, static_cast<char>(sequence));
    const int base = (page % kPages) * kRecordsPerPage;
    for (int i = 0; i < kRecordsPerPage; ++i)
        p += Record(base + i);
    p.append(4, '\xFF');
    return p;
}
