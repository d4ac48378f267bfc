// The few POSIX calls the tests use (the code under test has its own Windows branches),
// for the tests built for Windows: setting and removing variables (the time zone, the
// key file), localtime_r and mkdtemp, over the Windows C runtime's own.
#pragma once

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <direct.h>
#include <io.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes a variable from the Windows environment.
inline int unsetenv(const char* name) {
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

inline std::tm* localtime_r(const std::time_t* t, std::tm* fields) {
    return localtime_s(fields, t) == 0 ? fields : nullptr;
}

// The template's trailing XXXXXX made unique, then the folder made.
inline char* mkdtemp(char* name) {
    if (_mktemp_s(name, std::strlen(name) + 1) != 0 || _mkdir(name) != 0)
        return nullptr;
    return name;
}
