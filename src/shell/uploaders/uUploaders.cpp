#include "uUploaders.h"

#include "uDeliveryCursor.h"
#include "uHistoryStore.h"
#include "uNetworks.h"

TUploaders::TUploaders(IShellHost& host, TSettings& settings) : mNetworks(MakeNetworks(settings)) {
    for (const auto& network : mNetworks) {
        mOwned.push_back(std::make_unique<TUploadDriver>(*network, host, settings));
        mDrivers.push_back(mOwned.back().get());
        mDrivers.back()->OnLampChanged = [this]() {
            if (OnLampChanged)
                OnLampChanged();
        };
    }
}

TUploaders::~TUploaders() = default;

void TUploaders::Attach(TUploadDriver& driver) {
    mDrivers.insert(mDrivers.begin(), &driver);
    driver.OnLampChanged = [this]() {
        if (OnLampChanged)
            OnLampChanged();
    };
}

void TUploaders::SetHistory(THistoryStore* store) {
    for (TUploadDriver* d : mDrivers)
        d->SetHistory(nullptr, nullptr);
    mCursor.reset();
    if (store)
        mCursor = std::make_unique<TDeliveryCursor>(*store);
    for (TUploadDriver* d : mDrivers)
        d->SetHistory(store, mCursor.get());
}

void TUploaders::Tick() {
    for (TUploadDriver* d : mDrivers)
        d->Tick();
}

void TUploaders::ArchiveRecord(const TArchiveSample& sample) {
    for (TUploadDriver* d : mDrivers)
        d->ArchiveRecord(sample);
}

bool TUploaders::AnyEnabled() const {
    for (TUploadDriver* d : mDrivers) {
        if (d->Uploader().Enabled())
            return true;
    }
    return false;
}

std::vector<std::pair<std::string, TLampColor>> TUploaders::Lamps() const {
    std::vector<std::pair<std::string, TLampColor>> out;
    for (TUploadDriver* d : mDrivers) {
        if (d->Uploader().Enabled())
            out.emplace_back(d->Uploader().Key(), d->Lamp());
    }
    return out;
}

TUploadDriver* TUploaders::Find(const std::string& key) {
    for (TUploadDriver* d : mDrivers) {
        if (d->Uploader().Key() == key)
            return d;
    }
    return nullptr;
}

std::vector<std::pair<std::string, int>> TUploaders::FailedTries() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& d : mOwned) {
        if (d->Uploader().Enabled())
            out.emplace_back(d->Uploader().Name(), d->FailedTries());
    }
    return out;
}
