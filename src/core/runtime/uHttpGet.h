// The HTTP GET seam: one request at a time, run without blocking the main thread,
// the body or an error reported back on the main thread. The platform provides the
// real one (Qt network); tests provide fakes through the same factory.
#pragma once

#include "uEvent.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

    // The request: GET by default; "POST" (or another method) sends Body with the
    // headers given (a Content-Type among them).
    std::string Method = "GET";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    // Time without progress before the request is abandoned as "timed out".
    int TimeoutMs = 60000;
    // Longest a whole request may take however steadily a server trickles (0: no limit).
    int DeadlineMs = 0;
    // With this set an HTTP error status (4xx, 5xx) still ends in OnDoneString, with
    // its (capped) body, and Status says which it was; otherwise it is an error.
    bool DeliverHttpStatus = false;
    // The HTTP status of the reply just reported (0 when none came).
    int Status = 0;
    // Whether an answer over MaxBodyBytes is logged here; an owner that logs its own
    // failures turns this off, so the log has one line per failure.
    bool LogOverflow = true;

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
