/*
 * Formats, trims, folds, splits and cleans text; the functions keep no state, and only TrimView
 * returns something that points into the caller's bytes instead of a new value. Format wraps
 * VFormat, and TrimStr copies what TrimView cuts. Bytes are cast to unsigned char before they are
 * compared with ' ' or handed to toupper and tolower, because a negative char would pass as a
 * blank or lie outside the range those functions accept.
 */
#include "uStrUtils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

// Works in two passes. The first only measures, and on a copy, since vsnprintf uses up its va_list
// and the second pass needs args intact. A length of 0 and a negative error result both give an
// empty string.
std::string VFormat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    // The + 1 makes room for the closing NUL, which lands on the string's own terminator; without
    // it the last character would be lost.
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = VFormat(fmt, args);
    va_end(args);
    return out;
}

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string TrimStr(std::string_view s) {
    return std::string(TrimView(s));
}

std::string UpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty part.
std::vector<std::string> SplitStr(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, p - start));
        start = p + 1;
    }
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        const size_t end = text.find_first_of("\r\n", i);
        if (end == std::string::npos) {
            lines.push_back(text.substr(i));
            break;
        }
        lines.push_back(text.substr(i, end - i));
        // CR LF is stepped over as one line end: in "a\r\nb" end is 1 and i becomes 3. Two LFs in
        // a row are two ends, with an empty line between them.
        i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

std::string ServiceBase(const char* envName, const char* buildDefault) {
    const char* env = std::getenv(envName);
    std::string base = env && *env ? std::string(env) : std::string(buildDefault);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string LoggableText(std::string_view text, size_t maxBytes) {
    const bool cut = text.size() > maxBytes;
    std::string clean(text.substr(0, maxBytes));
    for (char& c : clean) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    while (!clean.empty() && clean.back() == ' ')
        clean.pop_back();
    // Added after the trimming, so the result can be up to maxBytes + 3 long. With maxBytes 4,
    // "ab\n\ncd" is cut to four bytes, trimmed to "ab" and returned as "ab...".
    if (cut)
        clean += "...";
    return clean;
}
