// The HTTP GET seam: one request at a time, run without blocking the main thread,
// the body or an error reported back on the main thread. The platform provides the
// real one (Qt network); tests provide fakes through the same factory.
#pragma once

#include "uEvent.h"

#include <functional>
#include <memory>
#include <string>

class THttpGet {
public:
    virtual ~THttpGet() = default;

    std::string URL;
    std::string Agent;
    std::string Referer;
    bool BinaryData = false;
    bool UseCache = false;

    TEvent<THttpGet*, const std::string&> OnDoneString; // Sender, body
    TEvent<THttpGet*, const std::string&> OnError;      // Sender, error text (never holds the URL)

    // Starts a request for URL; does nothing while one is under way.
    virtual void Start() = 0;
    virtual bool Busy() const = 0;

    using TFactory = std::function<std::unique_ptr<THttpGet>()>;
    // A new component from the installed factory (a component that always fails when none is installed).
    static std::unique_ptr<THttpGet> Create();
    static void SetFactory(TFactory factory);
};
