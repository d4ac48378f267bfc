// What skerra reads from an APRS-IS server after its login: any bytes, of which
// the "# logresp" line decides whether the login was verified.
//
// Input: the server's answer.
//
// What must hold:
//  - the logresp line found is one whole line of the answer, starts with
//    "# logresp" after its indentation, and no line before it is one;
//  - once that line has ended, more bytes from the server change nothing;
//  - "unverified" is reported only when the logresp line says so as a word of its
//    own (the word "verified" inside it does not count).
#include "FuzzSupport.h"

#include "SkerraRun.h"

namespace {

bool IsLogresp(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line.compare(first, 9, "# logresp") == 0 &&
           (line.size() == first + 9 || line[first + 9] == ' ' || line[first + 9] == '\t');
}

bool HasWord(const std::string& line, const std::string& word) {
    size_t at = 0;
    while ((at = line.find(word, at)) != std::string::npos) {
        const bool before = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t' || line[at - 1] == ',';
        const size_t end = at + word.size();
        const bool after = end == line.size() || line[end] == ' ' || line[end] == '\t' || line[end] == ',';
        if (before && after)
            return true;
        ++at;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    const std::string line = LogrespLine(answer);
    const bool unverified = LoginUnverified(answer);
    if (line.empty()) {
        FUZZ_CHECK(!unverified, "no logresp line, no verdict");
        return 0;
    }
    FUZZ_CHECK(line.rfind("# logresp", 0) == 0, "the logresp line starts with its tag");
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, "the logresp line is one line");
    // Where it stands as a whole line (after its indentation).
    size_t at = std::string::npos, end = std::string::npos;
    for (size_t from = answer.find(line); from != std::string::npos; from = answer.find(line, from + 1)) {
        size_t lineStart = from;
        while (lineStart > 0 && (answer[lineStart - 1] == ' ' || answer[lineStart - 1] == '\t'))
            --lineStart;
        const size_t after = from + line.size();
        if ((lineStart == 0 || answer[lineStart - 1] == '\r' || answer[lineStart - 1] == '\n') &&
            (after == answer.size() || answer[after] == '\r' || answer[after] == '\n')) {
            at = lineStart;
            end = after == answer.size() ? std::string::npos : after;
            break;
        }
    }
    FUZZ_CHECK(at != std::string::npos, "the logresp line is a whole line of the answer");

    // No earlier line is a logresp line.
    size_t start = 0;
    while (start < at) {
        size_t e = answer.find_first_of("\r\n", start);
        if (e == std::string::npos || e >= at)
            break;
        FUZZ_CHECK(!IsLogresp(answer.substr(start, e - start)), "the first logresp line is taken");
        start = e + 1;
    }

    if (end != std::string::npos) {
        FUZZ_CHECK(LogrespLine(answer + "\r\n# logresp X unverified, server Y\r\n") == line,
                   "bytes after the logresp line change nothing");
        FUZZ_CHECK(LoginUnverified(answer + "# logresp X unverified\r\n") == unverified,
                   "the verdict does not change with later lines");
    }
    if (unverified)
        FUZZ_CHECK(HasWord(line, "unverified"), "unverified only when the line says so");
    return 0;
}
