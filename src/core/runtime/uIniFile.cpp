#include "uIniFile.h"

#include "uFileCommit.h"
#include "uStrUtils.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string_view s) {
    return LowerCase(s);
}

// Values must stay on their line: a line break would start a new entry or section.
std::string OneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    return out;
}

bool IsComment(std::string_view line) {
    return !line.empty() && (line[0] == ';' || line[0] == '#');
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

TIniFile::TIniFile(std::string fileName) : mFileName(std::move(fileName)) {
    Load();
}

TIniFile::TLoadResult TIniFile::Load() {
    SetText(std::string_view());
    mLoadError.clear();
    std::error_code ec;
    const fs::file_status st = fs::status(mFileName, ec);
    if (ec || !fs::exists(st)) {
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            mLoadError = ec.message();
            return mLoadResult = TLoadResult::Unreadable;
        }
        return mLoadResult = TLoadResult::Missing;
    }
    if (!fs::is_regular_file(st)) {
        mLoadError = "not a regular file";
        return mLoadResult = TLoadResult::Unreadable;
    }
    const uintmax_t size = fs::file_size(mFileName, ec);
    if (!ec && size > kMaxFileSize) {
        mLoadError = "larger than " + std::to_string(kMaxFileSize) + " bytes";
        return mLoadResult = TLoadResult::TooLarge;
    }
    // Unbuffered: the text goes straight into its string, with no stream buffer
    // allocated and copied through for each read of the file.
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(mFileName, std::ios::binary);
    if (!in) {
        mLoadError = "cannot be opened";
        return mLoadResult = TLoadResult::Unreadable;
    }
    // Read up to the size taken above in one piece, then on in pieces, stopping once
    // past the limit: the file may have grown since its size was taken. (Making room
    // for the limit up front cost a 16 MB allocation and fill for every read of a
    // file of a few kilobytes.)
    std::string text;
    const size_t expected = ec ? 0 : static_cast<size_t>(size);
    text.resize(expected);
    in.read(text.data(), static_cast<std::streamsize>(expected));
    text.resize(static_cast<size_t>(in.gcount()));
    char piece[4096];
    while (in && text.size() <= kMaxFileSize) {
        in.read(piece, sizeof piece);
        text.append(piece, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        mLoadError = "read error";
        return mLoadResult = TLoadResult::Unreadable;
    }
    if (text.size() > kMaxFileSize) {
        mLoadError = "larger than " + std::to_string(kMaxFileSize) + " bytes";
        return mLoadResult = TLoadResult::TooLarge;
    }
    SetText(text);
    return mLoadResult = TLoadResult::Ok;
}

void TIniFile::SetText(std::string_view text) {
    mPrelude.clear();
    mSections.clear();
    mSectionIndex.clear();
    mIgnoredLines = 0;
    mLoadResult = TLoadResult::Ok;

    TSection* current = nullptr;
    std::string withBlanks;
    size_t pos = 0;
    // Windows editors start a UTF-8 file with a byte-order mark. It belongs to no
    // line: left in place it would hide the first section header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        pos = 3;
    while (pos < text.size()) {
        // A line ends at LF, CR LF or a lone CR.
        size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        // A NUL reads as the blank it is written as (OneLine), so a value loaded and
        // saved loads the same again. Trimming first gives the same line (a NUL is
        // trimmed like a blank), and only a line with a NUL inside needs a copy.
        std::string_view line = TrimView(text.substr(pos, end - pos));
        if (line.find('\0') != std::string_view::npos) {
            withBlanks = OneLine(line);
            line = withBlanks;
        }
        pos = end;
        if (pos < text.size())
            pos += text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;

        if (line.empty() || IsComment(line)) {
            if (current)
                current->Lines.push_back({std::string(), std::string(), std::string(line)});
            else if (!line.empty())
                mPrelude.emplace_back(line);
            continue;
        }
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name =
                close == std::string_view::npos ? std::string() : TrimStr(line.substr(1, close - 1));
            if (name.empty()) {
                ++mIgnoredLines;
                current = nullptr; // entries under a broken header belong to no section
                continue;
            }
            current = FindSection(name);
            if (!current)
                current = &AddSection(name);
            continue;
        }
        const size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos) {
            ++mIgnoredLines;
            continue;
        }
        std::string key = TrimStr(line.substr(0, eq));
        if (key.empty()) {
            ++mIgnoredLines;
            continue;
        }
        std::string lower = Lower(key);
        if (current->Index.count(lower)) {
            ++mIgnoredLines;
            continue;
        }
        current->Index.emplace(std::move(lower), current->Lines.size());
        current->Lines.push_back({std::move(key), TrimStr(line.substr(eq + 1)), std::string()});
    }
}

std::string TIniFile::Text() const {
    std::string out;
    for (const std::string& line : mPrelude)
        out += line + "\n";
    for (const TSection& s : mSections) {
        out += "[" + s.Name + "]\n";
        for (const TLine& l : s.Lines) {
            if (l.Key.empty())
                out += l.Raw + "\n";
            else
                out += l.Key + "=" + l.Value + "\n";
        }
    }
    return out;
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view section) const {
    auto it = mSectionIndex.find(Lower(section));
    return it == mSectionIndex.end() ? nullptr : &mSections[it->second];
}

TIniFile::TSection* TIniFile::FindSection(std::string_view section) {
    auto it = mSectionIndex.find(Lower(section));
    return it == mSectionIndex.end() ? nullptr : &mSections[it->second];
}

TIniFile::TSection& TIniFile::AddSection(std::string_view section) {
    mSectionIndex.emplace(Lower(section), mSections.size());
    mSections.push_back({OneLine(section), {}, {}});
    return mSections.back();
}

const TIniFile::TLine* TIniFile::FindLine(std::string_view section, std::string_view key) const {
    const TSection* s = FindSection(section);
    if (!s)
        return nullptr;
    auto it = s->Index.find(Lower(key));
    return it == s->Index.end() ? nullptr : &s->Lines[it->second];
}

void TIniFile::Reindex(TSection& s) {
    s.Index.clear();
    for (size_t i = 0; i < s.Lines.size(); ++i) {
        if (!s.Lines[i].Key.empty())
            s.Index.emplace(Lower(s.Lines[i].Key), i);
    }
}

bool TIniFile::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindLine(section, key) != nullptr;
}

std::vector<std::string> TIniFile::Sections() const {
    std::vector<std::string> out;
    for (const TSection& s : mSections)
        out.push_back(s.Name);
    return out;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> out;
    if (const TSection* s = FindSection(section)) {
        for (const TLine& l : s->Lines) {
            if (!l.Key.empty())
                out.push_back(l.Key);
        }
    }
    return out;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    const TLine* l = FindLine(section, key);
    return l ? l->Value : std::string(def);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    const TLine* l = FindLine(section, key);
    int32_t value = 0;
    return l && TryParseInteger(l->Value, value) ? value : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    TSection* s = FindSection(section);
    if (!s)
        s = &AddSection(section);
    const std::string k = TrimStr(OneLine(key));
    if (k.empty())
        return; // "=value" would read back as a damaged line
    auto it = s->Index.find(Lower(k));
    if (it != s->Index.end()) {
        s->Lines[it->second].Value = OneLine(value);
        return;
    }
    // A new key goes after the last entry, ahead of trailing blank or comment lines.
    size_t at = s->Lines.size();
    while (at > 0 && s->Lines[at - 1].Key.empty())
        --at;
    // Only key-less lines follow, and those are never indexed: no index entry moves.
    s->Lines.insert(s->Lines.begin() + static_cast<std::ptrdiff_t>(at), {k, OneLine(value), std::string()});
    s->Index.emplace(Lower(k), at);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    TSection* s = FindSection(section);
    if (!s)
        return;
    auto it = s->Index.find(Lower(key));
    if (it == s->Index.end())
        return;
    s->Lines.erase(s->Lines.begin() + static_cast<std::ptrdiff_t>(it->second));
    Reindex(*s);
}

void TIniFile::EraseSection(std::string_view section) {
    auto it = mSectionIndex.find(Lower(section));
    if (it == mSectionIndex.end())
        return;
    mSections.erase(mSections.begin() + static_cast<std::ptrdiff_t>(it->second));
    mSectionIndex.clear();
    for (size_t i = 0; i < mSections.size(); ++i)
        mSectionIndex.emplace(Lower(mSections[i].Name), i);
}

bool TIniFile::UpdateFile(std::string& error) const {
    if (mFileName.empty()) {
        error = "no file name";
        return false;
    }
    return CommitFile(mFileName, Text(), error);
}

bool TIniFile::TryParseInteger(std::string_view text, int32_t& value) {
    const std::string s = TrimStr(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= s.size())
        return false;
    // Decimal may reach 2^31 only as a negative number; hexadecimal may fill all 32 bits.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    const unsigned base = hex ? 16 : 10;
    uint64_t acc = 0;
    for (; i < s.size(); ++i) {
        const int d = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0)
            return false;
        acc = acc * base + static_cast<unsigned>(d);
        if (acc > limit)
            return false;
    }
    const uint32_t bits = static_cast<uint32_t>(acc);
    value = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
}
