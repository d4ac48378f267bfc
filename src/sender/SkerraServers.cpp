#include "SkerraServers.h"

#include "BrevioServices.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

bool IsBlank(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= ' ';
}

// A decimal integer that fills the whole item; anything else (hex, trailing text,
// overflow) is not a port.
int ParsePort(const std::string& item) {
    const char* first = item.data();
    const char* last = first + item.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-')
            return -1;
    }
    int value = 0;
    auto [end, error] = std::from_chars(first, last, value, 10);
    if (first == last || error != std::errc() || end != last)
        return -1;
    return value;
}

} // namespace

std::vector<std::string> SplitCommaText(const std::string& line) {
    std::vector<std::string> items;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && IsBlank(line[i]))
        ++i;
    while (i < n && line[i] != '\0') {
        std::string item;
        if (line[i] == '"') {
            ++i;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += line[i++];
            }
        } else {
            size_t start = i;
            while (i<n&& static_cast<unsigned char>(line[i])> ' ' && line[i] != ',')
                ++i;
            item.assign(line, start, i - start);
        }
        items.push_back(std::move(item));
        while (i < n && IsBlank(line[i]))
            ++i;
        if (i < n && line[i] == ',') {
            // A comma at the very end still closes an (empty) item.
            if (i + 1 == n)
                items.emplace_back();
            ++i;
            while (i < n && IsBlank(line[i]))
                ++i;
        }
    }
    return items;
}

TServerAddress SplitServerLine(const std::string& line) {
    auto items = SplitCommaText(line);
    TServerAddress address;
    if (!items.empty())
        address.Host = items[0];
    if (items.size() > 1)
        address.Port = ParsePort(items[1]);
    return address;
}

std::vector<std::string> ReadServerList(const std::string& path) {
    std::vector<std::string> lines;
    std::string content;
    try {
        // Only a plain file: a folder cannot be read, and a pipe or device could hold
        // the run for ever.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            return lines;
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return lines;
        content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad())
            return lines;
    } catch (...) {
        // An unreadable list counts as no list: the built-in servers are used.
        return lines;
    }
    return ParseServerList(std::move(content));
}

std::vector<std::string> ParseServerList(std::string content) {
    std::vector<std::string> lines;
    // Editors on Windows like to start a UTF-8 file with a byte-order mark; it is not
    // part of the first host name.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content.erase(0, 3);

    std::string current;
    for (size_t i = 0; i < content.size(); ++i) {
        char c = content[i];
        if (c == '\r' || c == '\n') {
            if (!current.empty())
                lines.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
        } else {
            current += c;
        }
    }
    if (!current.empty())
        lines.push_back(current);
    return lines;
}

std::vector<std::string> BuiltInServerList() {
    return {std::string(SKERRA_SERVER_PRIMARY) + ",14580", std::string(SKERRA_SERVER_FALLBACK) + ",23"};
}
