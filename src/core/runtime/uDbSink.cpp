#include "uDbSink.h"

#include <cctype>
#include <string_view>

namespace {

IDbSink::TFactory& Factory() {
    static IDbSink::TFactory factory;
    return factory;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool IsUri(std::string_view url) {
    return StartsWith(url, "postgresql://") || StartsWith(url, "postgres://");
}

// The user-info part of a URI ("user:pass" in postgresql://user:pass@host/db): where
// it begins and ends, or npos when there is none.
std::pair<size_t, size_t> UserInfo(std::string_view url) {
    const size_t from = url.find("://") + 3;
    const size_t hostEnd = url.find_first_of("/?", from);
    const size_t at = url.rfind('@', hostEnd == std::string_view::npos ? url.size() : hostEnd);
    if (at == std::string_view::npos || at < from)
        return {std::string_view::npos, std::string_view::npos};
    return {from, at};
}

// The "password" parameter of a URI's query, or of a keyword=value string:
// [begin, end) of its whole "password=..." text, or npos.
std::pair<size_t, size_t> PasswordParameter(std::string_view url) {
    size_t pos = 0;
    if (IsUri(url)) {
        const size_t q = url.find('?');
        if (q == std::string_view::npos)
            return {std::string_view::npos, std::string_view::npos};
        pos = q + 1;
        while (pos < url.size()) {
            size_t end = url.find('&', pos);
            if (end == std::string_view::npos)
                end = url.size();
            if (StartsWith(url.substr(pos, end - pos), "password="))
                return {pos, end};
            pos = end + 1;
        }
        return {std::string_view::npos, std::string_view::npos};
    }
    // keyword = value pairs separated by blanks; a value may be quoted.
    while (pos < url.size()) {
        while (pos < url.size() && std::isspace(static_cast<unsigned char>(url[pos])))
            ++pos;
        const size_t begin = pos;
        while (pos < url.size() && url[pos] != '=' && !std::isspace(static_cast<unsigned char>(url[pos])))
            ++pos;
        const std::string_view keyword = url.substr(begin, pos - begin);
        while (pos < url.size() && std::isspace(static_cast<unsigned char>(url[pos])))
            ++pos;
        if (pos < url.size() && url[pos] == '=')
            ++pos;
        while (pos < url.size() && std::isspace(static_cast<unsigned char>(url[pos])))
            ++pos;
        if (pos < url.size() && url[pos] == '\'') {
            ++pos;
            while (pos < url.size() && url[pos] != '\'')
                pos += url[pos] == '\\' ? 2 : 1;
            ++pos;
        } else {
            while (pos < url.size() && !std::isspace(static_cast<unsigned char>(url[pos])))
                ++pos;
        }
        if (keyword == "password")
            return {begin, std::min(pos, url.size())};
        if (keyword.empty())
            break;
    }
    return {std::string_view::npos, std::string_view::npos};
}

} // namespace

std::unique_ptr<IDbSink> IDbSink::Create() {
    return Factory() ? Factory()() : nullptr;
}

void IDbSink::SetFactory(TFactory factory) {
    Factory() = std::move(factory);
}

bool DbUrlHasPassword(const std::string& url) {
    if (IsUri(url)) {
        const auto [from, to] = UserInfo(url);
        if (from != std::string::npos &&
            std::string_view(url).substr(from, to - from).find(':') != std::string_view::npos)
            return true;
    }
    return PasswordParameter(url).first != std::string::npos;
}

std::string DbUrlForDisplay(const std::string& url) {
    std::string out = url;
    const auto [pFrom, pTo] = PasswordParameter(out);
    if (pFrom != std::string::npos)
        out.replace(pFrom, pTo - pFrom, "password=(hidden)");
    if (IsUri(out)) {
        const auto [from, to] = UserInfo(out);
        if (from != std::string::npos) {
            const size_t colon = out.find(':', from);
            if (colon != std::string::npos && colon < to)
                out.replace(colon, to - colon, ":(hidden)");
        }
    }
    return out;
}

void DbAppendCopyText(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
}
