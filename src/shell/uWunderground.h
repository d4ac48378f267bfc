// Uploads the current weather to Weather Underground, one HTTP GET per upload in
// the personal-weather-station protocol: normal uploads every minute or more
// seldom, RapidFire (real-time) uploads from every 2.5 seconds. Values come from
// the owner's newest LOOP copy and the station's running statistics; each answer
// is judged by its text. Failures slow the uploads down, every failure is logged,
// and the first success after failures is logged once.
//
// The request URL carries the station's password. It is never logged or shown:
// log texts name no URL, and a server answer that echoes the password is masked
// before it reaches the log.
#pragma once

#include "uShellHost.h"
#include "uUploader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class THttpGet;
class TLoop;
class TUploadDriver;
class TSettings;
struct TStatsData;

// One of the networks behind the shared uploader interface: its live schedule
// (RapidFire or on the clock) and its log lines are its own, as they always were;
// the driver sends, keeps one request at a time, lights its lamp and catches up
// from the history store with past dateutc values.
class TWunderground : public IUploader {
public:
    static constexpr const char* kPath = "/weatherstation/updateweatherstation.php";
    static constexpr const char* kRapidFireSuffix = "&action=updateraw&realtime=1&rtfreq=2.5";
    // WunderFrequency from this value on uses the normal endpoint, below it RapidFire.
    static constexpr int32_t kNormalFrom = 60000;
    // The answer is a word or a short error page; with RapidFire it comes every few
    // seconds, so a larger one is refused rather than held.
    static constexpr size_t kMaxAnswerBytes = 64 * 1024;

    // WunderState values.
    enum : uint8_t {
        wsSucceeded = 0,        // the last upload succeeded (or none was made)
        wsPending = 1,          // an upload is under way; the one before it succeeded
        wsPendingAfterFail = 2, // an upload is under way after a failure
        wsFailed = 3            // the last upload failed
    };

    explicit TWunderground(IShellHost& host);
    TWunderground(IShellHost& host, TSettings& settings);
    ~TWunderground() override;
    TWunderground(const TWunderground&) = delete;
    TWunderground& operator=(const TWunderground&) = delete;

    // At every LOOP packet when WunderEnabled, FastLoop is false and WunderFrequency
    // is 2500 or less; once a second when WunderEnabled and either FastLoop or
    // WunderFrequency above 2500. Starts an upload when one is due.
    void UploadWunderground();
    // The getter's events.
    void WunderDone(THttpGet* sender, const std::string& answer);
    void WunderError(THttpGet* sender, const std::string& error);

    uint32_t LastWunderTick() const { return mLastWunderTick; }
    uint8_t WunderState() const { return mWunderState; }

    // The query, from "?ID=" to the software type.
    std::string BuildQuery(const TLoop& loop, const TStatsData& stats) const;
    // The full request URL for the current WunderFrequency.
    std::string BuildUrl(const TLoop& loop, const TStatsData& stats) const;

    // The upload bases: the environment's BREVIO_WUNDERGROUND_URL / BREVIO_RAPIDFIRE_URL
    // when set, else the build's; a scheme://host[:port] without a trailing '/'.
    static std::string NormalBase();
    static std::string RapidFireBase();
    // Percent-encoding of everything but the unreserved characters A-Z a-z 0-9 - . _ ~
    static std::string UrlEscape(std::string_view value);

    // IUploader
    std::string Name() const override { return "Weather Underground"; }
    std::string Key() const override { return "wunderground"; }
    bool Enabled() const override;
    std::string Missing() const override { return std::string(); }
    TUploadSchedule Schedule() const override;
    // An archive record's upload (catching up): the normal endpoint, its own dateutc.
    bool Build(const TObservation& observation, TUploadRequest& request) const override;
    TJudgement Judge(const TUploadAnswer& answer) const override;
    TCatchUpRule CatchUp() const override;
    std::vector<std::string> Secrets() const override;
    size_t MaxAnswerBytes() const override { return kMaxAnswerBytes; }

    TUploadDriver& Driver() { return *mDriver; }

private:
    void Outcome(const TUploadAnswer& answer, const TJudgement& judgement, bool networkError,
                 const std::string& errorText);
    bool Due(uint32_t now) const;
    // The answer as it may appear in the log: one line, bounded, the password masked.
    std::string LoggableAnswer(const std::string& answer) const;

    IShellHost& mHost;
    TSettings& mSettings;
    uint32_t mLastWunderTick = 0;
    uint8_t mWunderState = wsSucceeded;
    std::unique_ptr<TUploadDriver> mDriver;
};
