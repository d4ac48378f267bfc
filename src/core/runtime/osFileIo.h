// Low-level file writing shared by the OS units of the runtime (POSIX only).
#pragma once

#if !defined(_WIN32)
#include <string_view>

// Writes every byte, resuming after short writes and signals. False on an error
// (errno tells which); the file then holds an unknown part of the data.
bool WriteAll(int fd, std::string_view data);
#endif
