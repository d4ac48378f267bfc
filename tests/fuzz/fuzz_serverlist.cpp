// The APRS server lists: brevio downloads one from the maker's web server and saves
// it for skerra, and skerra reads that file (or one the user wrote) and takes a host
// and a port from each line.
//
// Input: the downloaded body, which is also tried as a file of the user's.
//
// What must hold:
//  - brevio saves a list exactly when the body's first line is not empty, and saves
//    it with every line ended by CR LF and no other line break;
//  - skerra reads back from that file every non-empty line of the body, in order
//    (a byte-order mark in front is not part of the first host);
//  - reading a file gives what parsing its content gives;
//  - every server line splits into items that, quoted and joined again, split into
//    the same items; a port is -1 or the decimal number of the second item.
#include "FuzzSupport.h"

#include "SkerraServers.h"
#include "uAprsDispatch.h"
#include "uStrUtils.h"

namespace {

std::string Quoted(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += i ? ",\"" : "\"";
        for (char c : items[i])
            out += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += '"';
    }
    return out;
}

void CheckSavedForm(const std::string& content) {
    FUZZ_CHECK(content.size() >= 2 && content.compare(content.size() - 2, 2, "\r\n") == 0,
               "a saved list ends with CR LF");
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r')
            FUZZ_CHECK(i + 1 < content.size() && content[i + 1] == '\n',
                       "every CR of a saved list starts a CR LF");
        if (content[i] == '\n')
            FUZZ_CHECK(i > 0 && content[i - 1] == '\r', "every LF of a saved list ends a CR LF");
    }
}

void CheckServerLine(const std::string& line) {
    FUZZ_CHECK(!line.empty() && line.find_first_of("\r\n") == std::string::npos, "a server line is one line");
    const std::vector<std::string> items = SplitCommaText(line);
    // Items stop at a NUL, as they would in the C string the line once was.
    if (line.find('\0') == std::string::npos)
        FUZZ_CHECK(SplitCommaText(Quoted(items)) == items, "server items survive being quoted and joined");
    const TServerAddress address = SplitServerLine(line);
    FUZZ_CHECK(address.Host == (items.empty() ? std::string() : items[0]), "the host is the first item");
    if (address.Port == -1)
        return;
    // Any other port is the decimal number of the second item, sign and leading zeros aside
    // (skerra refuses a negative one, and the socket one beyond 16 bits).
    FUZZ_CHECK(items.size() > 1, "a port needs a second item");
    std::string digits = items[1];
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.erase(0, 1);
    FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos,
               "a port is written in decimal digits");
    const size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    const std::string written = (negative && digits.substr(first) != "0" ? "-" : "") + digits.substr(first);
    FUZZ_CHECK(std::to_string(address.Port) == written, "a port is the number of its digits");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);

    // brevio's side: what it saves of a download.
    std::string content;
    const bool saved = TAprsDispatch::ServerListContent(body, content);
    const std::vector<std::string> bodyLines = SplitLines(body);
    FUZZ_CHECK(saved == (!bodyLines.empty() && !bodyLines.front().empty()),
               "a list is saved exactly when its first line is not empty");
    if (saved) {
        CheckSavedForm(content);
        std::vector<std::string> expected;
        for (size_t i = 0; i < bodyLines.size(); ++i) {
            std::string l = bodyLines[i];
            if (i == 0 && l.compare(0, 3, "\xEF\xBB\xBF") == 0)
                l.erase(0, 3);
            if (!l.empty())
                expected.push_back(l);
        }
        FUZZ_CHECK(ParseServerList(content) == expected, "skerra reads back every line brevio saved");
    }

    // skerra's side: the body as a file a user wrote.
    const std::string file = TFuzzScratch::File("ServersCwop.txt");
    TFuzzScratch::Write(file, body);
    const std::vector<std::string> lines = ReadServerList(file);
    FUZZ_CHECK(lines == ParseServerList(body), "reading the file gives what parsing its content gives");
    for (const std::string& line : lines)
        CheckServerLine(line);
    return 0;
}
