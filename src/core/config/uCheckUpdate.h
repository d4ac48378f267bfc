// The check for a newer version: fetches a short text file from the maker's web
// server (line 1 the newest version, line 2 the download page), compares it with
// our product version and offers to open the download page.
//
// Class-level state only: the version-file URL, the edition text and one HTTP
// getter, created on first use and kept for the program's life.
#pragma once

#include <cstddef>

#include <memory>
#include <stdexcept>
#include <string>

class THttpGet;

// The message boxes of the update check. The window implements it with real boxes,
// the headless front end by logging; without one bound the texts go to the log and
// every question is answered No.
class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // True for Yes.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
    virtual void ShowInformation(const std::string& caption, const std::string& text) = 0;
    virtual void ShowWarning(const std::string& caption, const std::string& text) = 0;
};

// A version text with a piece that is not a decimal integer.
class EVersionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCheckUpdate {
public:
    TCheckUpdate() = delete;

    static constexpr const char* kVersionPath = "/versions/brevio.txt";
    // The version file is two short lines; a larger reply is no version file.
    static constexpr size_t kMaxReplyBytes = 1024 * 1024;

    // The maker's update server: BREVIO_UPDATE_URL from the environment when set,
    // else the build's base; no trailing '/'.
    static std::string UpdateBase();
    // UpdateBase() + "/versions/brevio.txt": what the Help menu passes to SetUrl.
    static std::string DefaultUrl();

    static void SetUrl(const std::string& url);
    static const std::string& Url();
    // Starts the check; ParseReply or ShowError follow on the main thread.
    static void Check();
    static void ParseReply(const std::string& body);
    // With a sender the download failed; without one the reply could not be read.
    static void ShowError(THttpGet* sender);

    // Whether latest is newer than current, piece by piece (four pieces, a missing one
    // counting as 99999). Either text without a point gives false. Throws EVersionError
    // when a piece compared is not a decimal integer.
    static bool IsNewer(const std::string& current, const std::string& latest);

    static void SetMessageBoxes(IMessageBoxes* boxes); // null: the log; the caller keeps ownership
    // The host part of a URL ("https://www.example.com:8080/x" -> "www.example.com").
    static std::string HostOf(const std::string& url);

    // Frees the getter and forgets URL, edition and message boxes (tests only).
    static void ResetForTests();
};
