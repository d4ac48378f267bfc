// The HTTP GET seam: one request at a time, run without blocking the main thread,
// the body or an error reported back on the main thread. The platform provides the
// real one (Qt network); tests provide fakes through the same factory.
#pragma once

#include "uEvent.h"

#include <cstddef>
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
    // The largest reply body taken. A server that announces or sends more ends the
    // request as an error (logged); the body is never read into memory whole, so a
    // hostile or broken server cannot make the program grow.
    size_t MaxBodyBytes = kDefaultMaxBodyBytes;
    static constexpr size_t kDefaultMaxBodyBytes = 1024 * 1024;

    using TReplyEvent = TEvent<THttpGet*, const std::string&>;
    TReplyEvent OnDoneString; // Sender, body
    TReplyEvent OnError;      // Sender, error text (never holds the URL)

    // The error text of a reply over MaxBodyBytes.
    static std::string TooLargeText(size_t maxBodyBytes);

    // Starts a request for URL; does nothing while one is under way.
    virtual void Start() = 0;
    virtual bool Busy() const = 0;

    using TFactory = std::function<std::unique_ptr<THttpGet>()>;
    // A new component from the installed factory (a component that always fails when none is installed).
    static std::unique_ptr<THttpGet> Create();
    static void SetFactory(TFactory factory);

    // A getter as every part of the program wants one: a text reply, always fetched
    // from the network (never a cache), no referer, the program's name and version as
    // the agent, replies capped at maxBodyBytes, and the two handlers bound.
    static std::unique_ptr<THttpGet> CreateText(TReplyEvent onDone, TReplyEvent onError, size_t maxBodyBytes);
    // "<product>/<file version>" of this program.
    static std::string ProgramAgent();
};
