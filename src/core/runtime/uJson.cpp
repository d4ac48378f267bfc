#include "uJson.h"

#include <charconv>
#include <cmath>

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when the bytes there are not one
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t Utf8Length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

void TJsonWriter::AppendString(std::string& out, std::string_view value) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            const size_t n = Utf8Length(value, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(value.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0F]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

void TJsonWriter::BeforeValue() {
    if (mAfterKey) {
        mAfterKey = false;
        return;
    }
    if (!mHasMember.empty()) {
        if (mHasMember.back())
            mText.push_back(',');
        mHasMember.back() = true;
    }
}

void TJsonWriter::BeginObject() {
    BeforeValue();
    mText.push_back('{');
    mHasMember.push_back(false);
}

void TJsonWriter::EndObject() {
    mText.push_back('}');
    if (!mHasMember.empty())
        mHasMember.pop_back();
}

void TJsonWriter::BeginArray() {
    BeforeValue();
    mText.push_back('[');
    mHasMember.push_back(false);
}

void TJsonWriter::EndArray() {
    mText.push_back(']');
    if (!mHasMember.empty())
        mHasMember.pop_back();
}

void TJsonWriter::Key(std::string_view name) {
    BeforeValue();
    AppendString(mText, name);
    mText.push_back(':');
    mAfterKey = true;
}

void TJsonWriter::String(std::string_view value) {
    BeforeValue();
    AppendString(mText, value);
}

void TJsonWriter::Number(double value, int decimals) {
    if (!std::isfinite(value)) {
        Null();
        return;
    }
    BeforeValue();
    char buf[64];
    // to_chars never looks at the locale, so the separator is always a point.
    const auto r =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    if (r.ec != std::errc()) {
        mText += "null";
        return;
    }
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    // "-0.0" is valid JSON but reads oddly on a dashboard.
    bool zero = true;
    for (char c : text)
        zero = zero && (c == '-' || c == '0' || c == '.');
    if (zero && !text.empty() && text.front() == '-')
        text.remove_prefix(1);
    mText.append(text);
}

void TJsonWriter::Integer(int64_t value) {
    BeforeValue();
    mText += std::to_string(value);
}

void TJsonWriter::Bool(bool value) {
    BeforeValue();
    mText += value ? "true" : "false";
}

void TJsonWriter::Null() {
    BeforeValue();
    mText += "null";
}
