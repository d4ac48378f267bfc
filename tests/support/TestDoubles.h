// Small test doubles and helpers shared by several test folders.
#pragma once

#include "uHttpGet.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A getter that records what it was asked to fetch; the test answers it.
class TFakeHttpGet : public THttpGet {
public:
    void Start() override {
        ++Starts;
        StartedUrls.push_back(URL);
    }
    bool Busy() const override { return false; }
    void Answer(const std::string& body) { OnDoneString(this, body); }
    void Fail(const std::string& error) { OnError(this, error); }
    int Starts = 0;
    std::vector<std::string> StartedUrls;
};

// Binds a factory of fake getters while it lives and keeps the ones it made (they
// are owned by whoever asked for them).
class THttpFactoryScope {
public:
    THttpFactoryScope() {
        THttpGet::SetFactory([this] {
            auto g = std::make_unique<TFakeHttpGet>();
            Made.push_back(g.get());
            return g;
        });
    }
    ~THttpFactoryScope() { THttpGet::SetFactory(nullptr); }
    THttpFactoryScope(const THttpFactoryScope&) = delete;
    THttpFactoryScope& operator=(const THttpFactoryScope&) = delete;
    TFakeHttpGet* Last() const { return Made.empty() ? nullptr : Made.back(); }
    std::vector<TFakeHttpGet*> Made;
};

// Sets (or, with null, removes) an environment variable while it lives.
class TEnvScope {
public:
    TEnvScope(const char* name, const char* value) : mName(name) {
        const char* old = std::getenv(name);
        mHad = old != nullptr;
        if (mHad)
            mOld = old;
        Set(value);
    }
    ~TEnvScope() { Set(mHad ? mOld.c_str() : nullptr); }
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;

private:
    void Set(const char* value) {
        if (value)
            ::setenv(mName.c_str(), value, 1);
        else
            ::unsetenv(mName.c_str());
        if (mName == "TZ")
            ::tzset();
    }
    std::string mName, mOld;
    bool mHad = false;
};

inline std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
