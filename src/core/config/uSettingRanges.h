// What each setting accepts beyond the type of its field: a port from 1 to 65535, one of
// the speeds a console runs at, a text that is not empty, one of a few words. A value outside it cannot work
// (a port of 70000 would only retry "Connection refused" for ever), so loading gives the
// key its default with one Warning naming it, --set refuses it with what would work, and
// the dialogs point it out before "Ok".
//
// Kept as a table of its own, by section and key, beside the settings store's key table:
// a key added there without an entry here accepts every value of its type, as before.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct TSettingRange {
    enum TKind : uint8_t { kRange, kOneOf, kNotEmpty, kWords };
    const char* Section;
    const char* Key;
    TKind Kind;
    int32_t Min = 0;
    int32_t Max = 0;
    std::span<const int32_t> Values = {};
    std::span<const char* const> Words = {}; // kWords; "" among them when empty is one
    bool AnyCase = false;                    // kWords: "post" is "POST"

    bool Accepts(int64_t value) const;
    bool Accepts(const std::string& text) const; // texts as they are; numbers: parsed as the file is
    // What a value must be, for a message: "a whole number from 1 to 65535", "one of 0, 1",
    // "one of "LOOP", "LOOP and LOOP2"".
    std::string Text() const;
};

// The entry of a key (section and key match without regard to case); null when the key has
// none, and then any value of its type works.
const TSettingRange* FindSettingRange(const std::string& section, const std::string& key);
// Whether a key can work with a value; true for a key without an entry.
bool SettingAccepts(const std::string& section, const std::string& key, int64_t value);
// The words a key of kWords accepts, in the table's order (empty for any other key), for
// the dialogs' lists.
std::vector<std::string> SettingWords(const std::string& section, const std::string& key);
// The smallest and largest number a key accepts; false for a key without such limits.
bool SettingLimits(const std::string& section, const std::string& key, int32_t& min, int32_t& max);
// What a key accepts, for a message; empty for a key without an entry.
std::string SettingAcceptedText(const std::string& section, const std::string& key);
// Every entry, for tests that check the table against the store's keys.
std::span<const TSettingRange> SettingRanges();
