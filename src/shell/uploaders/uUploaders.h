// The shell's weather networks: one driver per network of uNetworks.h, plus the
// Weather Underground uploader's driver, which the shell owns beside them. The
// shell calls Tick once a second and ArchiveRecord for each new archive record;
// the window and the web page read the lamps.
#pragma once

#include "uShellHost.h"
#include "uUploadDriver.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TDeliveryCursor;
class THistoryStore;
class TSettings;
struct TArchiveSample;

class TUploaders {
public:
    TUploaders(IShellHost& host, TSettings& settings);
    ~TUploaders();
    TUploaders(const TUploaders&) = delete;
    TUploaders& operator=(const TUploaders&) = delete;

    // A driver owned elsewhere (Weather Underground's) joins the tick and the lamps.
    void Attach(TUploadDriver& driver);
    // The history store to catch up from; null turns catching up off.
    void SetHistory(THistoryStore* store);

    void Tick();
    void ArchiveRecord(const TArchiveSample& sample);
    bool AnyEnabled() const;

    // Key and lamp of every network that is on, in list order.
    std::vector<std::pair<std::string, TLampColor>> Lamps() const;
    TUploadDriver* Find(const std::string& key);
    // Name and failed tries in a row of every network of its own that is on (the
    // attached Weather Underground driver is left out: it has an alarm of its own).
    std::vector<std::pair<std::string, int>> FailedTries() const;
    std::function<void()> OnLampChanged;

private:
    std::vector<std::unique_ptr<IUploader>> mNetworks;
    std::vector<std::unique_ptr<TUploadDriver>> mOwned;
    std::vector<TUploadDriver*> mDrivers;
    std::unique_ptr<TDeliveryCursor> mCursor;
};
