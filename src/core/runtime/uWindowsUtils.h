// What the program knows about its own program file, and how it starts other
// programs. Class-level operations only; no state of its own.
//
// Version texts come from the build-time version record (BrevioVersion.h), which
// takes the place of an executable's version resource: our own program file
// yields its texts, any other file yields empty texts, as a file without a version
// resource would.
//
// Starting programs goes through the process seam (uProcessRunner.h) with a list
// of arguments, never a command line: callers pass each argument separately.
#pragma once

#include "uProcessRunner.h"

#include <cstdint>
#include <string>
#include <vector>

class TWindowsUtils {
public:
    TWindowsUtils() = delete;

    // The full path of the running program file, as the platform reported it.
    static std::string ProgramFileName();

    // Keys: "ProductName", "FileVersion", "ProductVersion", "LegalCopyright",
    // "FileDescription", "Comments". Any other key or file gives "".
    static std::string GetVersionValue(const std::string& fileName, const std::string& key);
    static std::string GetProductName(const std::string& fileName);
    static std::string GetFileVersion(const std::string& fileName);
    static std::string GetProductVersion(const std::string& fileName);
    static std::string GetLegalCopyright(const std::string& fileName);
    static std::string GetFileDescription(const std::string& fileName);
    static std::string GetComments(const std::string& fileName);

    // The running program's own texts, falling back to the build record when the program
    // file is not known (a test program, say).
    static std::string OwnProductName();
    static std::string OwnFileVersion();
    static std::string OwnProductVersion();

    // Starts file without waiting, in the folder part of file (a file without a
    // folder inherits our current directory and is looked for there first, then
    // along the search path). A web address (http:// or https://) is opened in the
    // user's browser instead; args are then ignored. True when the start succeeded.
    static bool Run(const std::string& file, const std::vector<std::string>& args, TShowMode show);
    // As Run, then blocks until the program ends or timeoutMs pass; the program is
    // never stopped. True when the start succeeded.
    static bool RunAndWait(const std::string& file, const std::vector<std::string>& args, uint32_t timeoutMs,
                           TShowMode show);
    // As Run, without blocking: onEnd follows on the main thread when the program
    // ends or the time-out passes. Returns the watch id (0: not started, no call).
    static uint32_t RunWatched(const std::string& file, const std::vector<std::string>& args,
                               uint32_t timeoutMs, TShowMode show, TProcessEndEvent onEnd);

    // The folder part of a file name with its trailing separator; "" when it has none.
    static std::string FolderOf(const std::string& fileName);
    static bool IsWebAddress(const std::string& file);
};
