// One weather network as the upload driver sees it: what to send (a request built
// from an observation), when (every N minutes or with each archive record), and
// how to read the answer (accepted, refused credentials, too often, data refused,
// or the service not there). Everything else — the HTTP client, the single request
// in flight, the time-out and answer cap, the log lines, the lamp, catching up
// from the history store — is the driver's (uUploadDriver.h), the same for all.
//
// Adding a network is one file with a class like this and its settings; the list
// of networks the shell runs is in uNetworks.cpp.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// One moment's weather in the console's units (°F, mph, inHg, inches, %, W/m²);
// NaN where the station has no (good) reading.
struct TObservation {
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    int64_t Time = 0;               // Unix seconds, UTC
    bool FromArchive = false;       // an archive record (catch-up or per record), not a live packet
    double TempOut = kNone;         // °F
    double HumOut = kNone;          // %
    double DewPoint = kNone;        // °F
    double WindSpeed = kNone;       // mph: the live speed, or the record's average
    double WindDir = kNone;         // degrees, 1..360 (360 = north)
    double WindGust = kNone;        // mph: the 5-minute high, or the record's high
    double WindGustDir = kNone;     // degrees
    double WindAvg = kNone;         // mph: 10-minute average, or the record's average
    double Barometer = kNone;       // inHg, sea level as the console reports it
    double StationPressure = kNone; // inHg, absolute
    double RainHour = kNone;        // inches in the past 60 minutes
    double RainDay = kNone;         // inches since local midnight
    double RainRate = kNone;        // inches per hour
    double Solar = kNone;           // W/m²
    double Uv = kNone;              // index
    double TempIn = kNone;          // °F
    double HumIn = kNone;           // %

    static bool Has(double v) { return !std::isnan(v); }
};

struct TUploadRequest {
    std::string Method = "GET";
    std::string Url;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
};

// The answer as it came: the HTTP status (0 when the getter gives none) and the
// capped body.
struct TUploadAnswer {
    int Status = 0;
    std::string Body;
};

enum class TUploadVerdict : uint8_t {
    Accepted,
    BadCredentials, // the network says the id, password or key is wrong
    RateLimited,    // sent too soon; wait and send again
    Rejected,       // the network refused this observation (its data or form)
    Unavailable,    // the service is not answering properly (5xx, a gateway page)
};

struct TJudgement {
    TUploadVerdict Verdict = TUploadVerdict::Accepted;
    // For RateLimited: how long the network asks to wait (0: the driver's own back-off).
    int RetryAfterSeconds = 0;
    // The least time between uploads the network's answer asks for (0: none said).
    int MinIntervalSeconds = 0;
};

struct TUploadSchedule {
    // Seconds between live uploads; 0 sends each new archive record instead.
    int IntervalSeconds = 300;
    // The uploader starts its live uploads itself (through TUploadDriver::Send); the
    // driver's tick only catches up.
    bool OwnerDriven = false;
    // The network's own floor: never two requests closer than this.
    int MinSpacingSeconds = 60;
};

// Whether (and how) missed records are sent afterwards from the history store.
struct TCatchUpRule {
    int64_t MaxAgeSeconds = 0; // 0: the network takes no past times; it simply resumes
    int SpacingSeconds = 10;   // between two catch-up requests
};

class IUploader {
public:
    virtual ~IUploader() = default;

    // The network's name in log lines and captions ("PWSweather").
    virtual std::string Name() const = 0;
    // Its name in the web API's lamps block and in the delivery cursor ("pwsweather").
    virtual std::string Key() const = 0;
    virtual bool Enabled() const = 0;
    // Empty when everything the network needs is set; otherwise what is missing.
    virtual std::string Missing() const = 0;
    virtual TUploadSchedule Schedule() const = 0;
    // The request for one observation; false when there is nothing worth sending.
    virtual bool Build(const TObservation& observation, TUploadRequest& request) const = 0;
    virtual TJudgement Judge(const TUploadAnswer& answer) const = 0;

    virtual TCatchUpRule CatchUp() const { return {}; }
    // Texts that must never reach the log (passwords, keys), plain and as sent.
    virtual std::vector<std::string> Secrets() const { return {}; }
    // Larger answers are abandoned unread.
    virtual size_t MaxAnswerBytes() const { return 16 * 1024; }
};
