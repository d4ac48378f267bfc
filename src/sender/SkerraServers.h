// The list of APRS-IS servers skerra tries, in order: either read from the server-list
// file named on the command line or the two built-in servers.
#pragma once

#include <string>
#include <vector>

struct TServerAddress {
    std::string Host;
    // -1 when the line holds no port or one that is not a decimal integer.
    int Port = -1;
};

// Splits one line as comma text: items are separated by a comma or by a run of blanks
// and control characters, leading blanks are skipped, and an item in double quotes may
// hold commas and blanks ("" inside quotes stands for one quote).
std::vector<std::string> SplitCommaText(const std::string& line);

// Item 1 is the host, item 2 the port; further items are ignored.
TServerAddress SplitServerLine(const std::string& line);

// Reads a server-list file: one server per line, lines ending in CR LF, LF or CR.
// Lines of zero length are dropped; a line of blanks only is kept (it is a bad server
// line, not a missing one). Returns an empty list when the file cannot be read.
std::vector<std::string> ReadServerList(const std::string& path);
// The lines of a server-list file's content, as ReadServerList gives them (a leading
// UTF-8 byte-order mark is not part of the first line).
std::vector<std::string> ParseServerList(std::string content);

// The built-in list: the APRS-IS server that takes CWOP reports on 14580, then the
// fallback that takes them on the telnet port. Host names are build settings.
std::vector<std::string> BuiltInServerList();
