// Faults the simulated console shows on demand, from the command line or from a
// test through the library. All off by default; each can be changed at any time.
#pragma once

#include <cstdint>
#include <set>
#include <string>

struct TVpSimFaults {
    // Hears everything, answers nothing (a console without power behind a live logger).
    bool Silent = false;
    // Every reply to a command leaves this many milliseconds late.
    uint32_t LateMs = 0;
    // Share (0..1) of binary blocks (LOOP packets, GETTIME, EEBRD, GETEE) sent with a broken CRC.
    double CrcRate = 0.0;
    // Share (0..1) of replies and packets preceded by a few random bytes of line noise.
    double GarbageRate = 0.0;
    // Replies leave in pieces of this many bytes (0: whole), ChunkGapMs apart.
    uint32_t ChunkSize = 0;
    uint32_t ChunkGapMs = 20;
    // Command words answered with "!" instead ("*" for every command, the wake-up excepted).
    std::set<std::string> Reject;
    // The link is dropped after this many LOOP packets on it (0: never); every new link again.
    uint32_t DropAfter = 0;
    // Every LOOP stream stops silently after this many packets (0: never), whatever was asked.
    uint32_t StopAfter = 0;

    // Archive downloads: page number N (1 = the first of a download) goes out with a
    // broken CRC the first ArchiveBadCrcTimes times it is sent; page ArchiveLostPage
    // is never sent at all (0: neither).
    uint32_t ArchiveBadCrcPage = 0;
    uint32_t ArchiveBadCrcTimes = 1;
    uint32_t ArchiveLostPage = 0;

    bool Rejects(const std::string& word) const { return Reject.count(word) != 0 || Reject.count("*") != 0; }
};
