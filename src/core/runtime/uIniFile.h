// A text file of the INI form held in memory: "[Section]" lines followed by
// "Key=Value" lines. Section and key names match without regard to (ASCII) case.
//
// Reading is forgiving because the file is edited by hand and may be damaged:
// lines that are neither a section, an entry nor a comment are skipped and counted,
// a later copy of a section is merged into the first, and a later copy of a key is
// dropped (the first one wins). Names and values are trimmed of blanks.
//
// Writing changes the entry in place, appends a new key at the end of its section
// and a new section at the end of the file, so a file keeps the order it has.
// UpdateFile replaces the file whole (temporary file, then rename); a crash leaves
// either the old or the new file, never a part of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TIniFile {
public:
    enum class TLoadResult {
        Ok,         // read, or the text was set directly
        Missing,    // no such file: reads as empty
        Unreadable, // exists but cannot be read (a folder, no permission, I/O error): reads as empty
        TooLarge    // larger than kMaxFileSize: not read, reads as empty
    };

    // Far above any real settings or label file; protects against reading a huge junk file into memory.
    static constexpr uintmax_t kMaxFileSize = 16u * 1024u * 1024u;

    TIniFile() = default;
    // Reads the file at once; a missing or unreadable file reads as empty (see LoadResult).
    explicit TIniFile(std::string fileName);

    // (Re)reads FileName, replacing the content.
    TLoadResult Load();
    const std::string& FileName() const { return mFileName; }
    TLoadResult LoadResult() const { return mLoadResult; }
    // Why the last Load gave Unreadable or TooLarge; empty otherwise.
    const std::string& LoadError() const { return mLoadError; }
    // Lines of the last parse that were skipped as damaged or duplicate.
    size_t IgnoredLines() const { return mIgnoredLines; }

    // Replaces the content by the parsed text; Text gives the file's text as UpdateFile writes it.
    void SetText(std::string_view text);
    std::string Text() const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> Sections() const;
    std::vector<std::string> ReadSection(std::string_view section) const; // the keys, in file order

    // A present key with an empty value reads as the empty string, not the default.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // Decimal, or hexadecimal after "$" or "0x"; a missing, empty or unparsable value gives def.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    // True when the stored integer is not 0; a missing or unparsable value gives def.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // Line breaks and NUL in a value would break the file's structure: they are written as blanks.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);

    // Writes the whole text to FileName (see the head of this file). On failure returns false
    // with the reason in error, and the old file is untouched.
    bool UpdateFile(std::string& error) const;

    // The integer syntax of the file: optional blanks and sign, then decimal digits, or "$" or
    // "0x" and hexadecimal digits. Decimal must fit in 32 bits signed; hexadecimal may use all
    // 32 bits (so $FFFFFFFF is -1). Anything else is false.
    static bool TryParseInteger(std::string_view text, int32_t& value);

private:
    struct TLine {
        std::string Key; // empty for a kept comment or blank line
        std::string Value;
        std::string Raw; // the kept line's text when Key is empty
    };
    struct TSection {
        std::string Name;
        std::vector<TLine> Lines;
        std::unordered_map<std::string, size_t> Index; // lower-case key -> line
    };

    const TSection* FindSection(std::string_view section) const;
    TSection* FindSection(std::string_view section);
    TSection& AddSection(std::string_view section);
    const TLine* FindLine(std::string_view section, std::string_view key) const;
    static void Reindex(TSection& s);

    std::string mFileName;
    TLoadResult mLoadResult = TLoadResult::Ok;
    std::string mLoadError;
    size_t mIgnoredLines = 0;
    std::vector<std::string> mPrelude; // comment lines before the first section
    std::vector<TSection> mSections;
    std::unordered_map<std::string, size_t> mSectionIndex; // lower-case name -> section
};
