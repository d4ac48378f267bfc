#include "uHttpGet.h"

namespace {
THttpGet::TFactory& Factory() {
    static THttpGet::TFactory factory;
    return factory;
}

// Stands in where no network is wired up (a core-only program): every request fails at once.
class TNoHttpGet : public THttpGet {
public:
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
