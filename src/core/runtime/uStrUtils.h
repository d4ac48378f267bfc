// Small string helpers shared by every layer of the core.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

// printf-style formatting into a std::string ("%s" takes a const char*).
#if defined(__MINGW32__) && defined(__USE_MINGW_ANSI_STDIO) && __USE_MINGW_ANSI_STDIO
// With __USE_MINGW_ANSI_STDIO a MinGW build formats with its own C99 printf, not the
// Windows runtime's, and the format checks follow that one.
std::string Format(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
std::string VFormat(const char* fmt, va_list args);

// Without the blanks and control characters (all bytes up to ' ') at both ends.
std::string TrimStr(std::string_view s);
// The same cut as a view into s, for a caller that need not keep a copy.
std::string_view TrimView(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b); // case-insensitive ASCII compare
std::vector<std::string> SplitStr(std::string_view s, char sep);
// Lines split at CR LF, LF or CR; a line end at the very end starts no further line.
std::vector<std::string> SplitLines(const std::string& text);
// The base address (scheme://host[:port]) of an outside service: the environment
// variable envName when it is set and not empty, else the build setting; without a
// trailing "/".
std::string ServiceBase(const char* envName, const char* buildDefault);
// Text from outside (a server's answer, another program's file) made fit for one
// log line: cut to maxBytes (then "..." is added), control characters become
// blanks, trailing blanks go. A line end or an escape sequence in such text would
// otherwise start a forged log line or drive the terminal that shows the log.
std::string LoggableText(std::string_view text, size_t maxBytes);
