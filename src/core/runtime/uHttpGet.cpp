#include "uHttpGet.h"

#include "uWindowsUtils.h"

namespace {
THttpGet::TFactory& Factory() {
    static THttpGet::TFactory factory;
    return factory;
}

// Stands in where no network is wired up (a core-only program): every request fails at once.
class TNoHttpGet : public THttpGet {
public:
    // The error handler runs inside Start, before it returns, so callers must be ready for a reply
    // at that point.
    void Start() override { OnError(this, "no HTTP client available"); }
    bool Busy() const override { return false; }
};
} // namespace

std::unique_ptr<THttpGet> THttpGet::Create() {
    if (Factory())
        return Factory()();
    return std::make_unique<TNoHttpGet>();
}

void THttpGet::SetFactory(TFactory factory) {
    Factory() = std::move(factory);
}

std::unique_ptr<THttpGet> THttpGet::CreateText(TReplyEvent onDone, TReplyEvent onError, size_t maxBodyBytes) {
    std::unique_ptr<THttpGet> getter = Create();
    // URL is left for the caller to fill in before Start; both handlers are in place by then.
    getter->OnDoneString = std::move(onDone);
    getter->OnError = std::move(onError);
    getter->Referer.clear();
    getter->BinaryData = false;
    getter->UseCache = false;
    getter->MaxBodyBytes = maxBodyBytes;
    getter->Agent = ProgramAgent();
    return getter;
}

std::string THttpGet::ProgramAgent() {
    return TWindowsUtils::OwnProductName() + "/" + TWindowsUtils::OwnFileVersion();
}

std::string THttpGet::TooLargeText(size_t maxBodyBytes) {
    return "reply larger than " + std::to_string(maxBodyBytes) + " bytes";
}
