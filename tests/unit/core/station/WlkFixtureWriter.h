// Writes small WeatherLink month files for the archive tests and the seeding
// benchmark: a day index and the records of each day, exactly as the reader
// expects them, and lets a test damage the result on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// One 88-byte record. A new one is a plausible weather record: 5-minute
// interval, 63.2 °F, 96 %, 29.642 inHg, no rain on a 0.01 in collector, light
// wind from the north-north-east, every optional sensor dashed.
class TWlkRecordBuilder {
public:
    explicit TWlkRecordBuilder(int packedTime = 5, uint8_t type = 1) {
        b.fill(0);
        U8(0, type);
        U8(1, 5);
        S16(4, static_cast<int16_t>(packedTime));
        S16(6, 632);
        S16(8, 640);
        S16(10, 625);
        S16(12, 671);
        S16(14, 29642);
        S16(16, 960);
        S16(18, 780);
        U16(20, 0x1000);
        S16(22, 0);
        S16(24, 10);
        S16(26, 30);
        U8(28, 1);
        U8(29, 1);
        U16(30, 117);
        U16(32, 0x7FFF);
        U16(34, 0x7FFF);
        U8(36, 0xFF);
        U8(37, 0xFF);
        for (int i = 38; i < 42; ++i)
            U8(i, 0xFF);
        U8(56, 193);
        for (int i = 58; i < 88; ++i)
            U8(i, 0xFF);
    }
    TWlkRecordBuilder& U8(int offset, uint8_t v) {
        b[static_cast<size_t>(offset)] = v;
        return *this;
    }
    TWlkRecordBuilder& U16(int offset, uint16_t v) {
        b[static_cast<size_t>(offset)] = static_cast<uint8_t>(v & 0xFF);
        b[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    TWlkRecordBuilder& S16(int offset, int16_t v) { return U16(offset, static_cast<uint16_t>(v)); }
    TWlkRecordBuilder& Time(int packedTime) { return S16(4, static_cast<int16_t>(packedTime)); }

    std::array<uint8_t, 88> b;
};

class TWlkFixtureWriter {
public:
    // Appends the records of a day; its index entry points at the first of them.
    void AddDay(int day, const std::vector<TWlkRecordBuilder>& records) {
        mIndex[static_cast<size_t>(day)] = {static_cast<int16_t>(records.size()),
                                            static_cast<int32_t>(mRecords.size())};
        for (const auto& r : records)
            mRecords.push_back(r);
    }
    // Overrides an index entry (to damage it).
    void SetIndex(int day, int16_t recordsInDay, int32_t startPos) {
        mIndex[static_cast<size_t>(day)] = {recordsInDay, startPos};
    }

    std::string Bytes() const {
        std::string out("WDAT5.3", 7);
        out.resize(20, '\0');
        for (const auto& e : mIndex) {
            out += static_cast<char>(e.RecordsInDay & 0xFF);
            out += static_cast<char>((e.RecordsInDay >> 8) & 0xFF);
            for (int i = 0; i < 4; ++i)
                out += static_cast<char>((static_cast<uint32_t>(e.StartPos) >> (8 * i)) & 0xFF);
        }
        for (const auto& r : mRecords)
            out.append(reinterpret_cast<const char*>(r.b.data()), r.b.size());
        return out;
    }

    // Writes the file, cut to its first `length` bytes when length >= 0.
    void Save(const std::string& path, long length = -1) const {
        std::string bytes = Bytes();
        if (length >= 0 && static_cast<size_t>(length) < bytes.size())
            bytes.resize(static_cast<size_t>(length));
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // A whole month of five-minute records: per day a type 2 and a type 3 record,
    // then 288 weather records stamped 5 to 1440 with a gentle daily swing.
    static TWlkFixtureWriter FullMonth(int days) {
        TWlkFixtureWriter w;
        for (int d = 1; d <= days; ++d) {
            std::vector<TWlkRecordBuilder> recs;
            recs.emplace_back(0, 2);
            recs.emplace_back(0, 3);
            for (int t = 5; t <= 1440; t += 5) {
                TWlkRecordBuilder r(t);
                const int swing = (t < 720 ? t : 1440 - t) / 12; // 0..60 tenths
                r.S16(6, static_cast<int16_t>(600 + swing)).S16(16, static_cast<int16_t>(900 - swing));
                r.U8(28, static_cast<uint8_t>((t / 5) % 16));
                if (t % 240 == 0)
                    r.U16(20, 0x1002); // two tips every four hours
                recs.push_back(r);
            }
            w.AddDay(d, recs);
        }
        return w;
    }

private:
    struct TEntry {
        int16_t RecordsInDay = 0;
        int32_t StartPos = 0;
    };
    std::array<TEntry, 32> mIndex{};
    std::vector<TWlkRecordBuilder> mRecords;
};
