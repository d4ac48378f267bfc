// The e-mail seam: handing a message to the owner's SMTP server. The core says what it
// needs; the platform sends (libcurl, on a thread of its own) and binds itself at
// start-up, tests bind fakes. Sending never blocks the caller: Send queues the message
// and the result comes back later on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How the connection to the mail server is protected.
enum class TMailSecurity : uint8_t { Plain = 0, StartTls = 1, Tls = 2 };

struct TMailServer {
    std::string Host;
    int32_t Port = 587;
    TMailSecurity Security = TMailSecurity::StartTls;
    std::string User; // empty: no login
    std::string Password;
    std::string CaFile;         // empty: the system's certificate authorities
    uint32_t TimeoutMs = 60000; // for one attempt, from connecting to the server's last answer
};

struct TMailMessage {
    std::string From;
    std::vector<std::string> To;
    std::string Subject;
    std::string Body; // plain text, lines ending in "\n"
};

struct TMailResult {
    bool Sent = false;
    int Attempts = 0;
    std::string Error; // of the last attempt; never holds the password
};
using TMailDoneEvent = std::function<void(const TMailResult&)>;

class IMailSender {
public:
    virtual ~IMailSender() = default;
    // Queues the message; onDone is called once on the main thread when it was sent or
    // every attempt failed (never from inside this call). False when the queue is full:
    // the message is dropped and onDone is never called.
    virtual bool Send(const TMailServer& server, const TMailMessage& message, TMailDoneEvent onDone) = 0;
};

// The process-wide binding. Until the platform binds a sender, every Send is refused.
class TMail {
public:
    static IMailSender& Sender();
    static void SetSender(IMailSender* sender); // null restores the inert sender; the caller keeps ownership
};

// A message as it goes over the wire: the header lines (Date, From, To, Subject,
// Message-ID, MIME) and the body with CRLF line ends; a subject beyond ASCII is
// encoded, and header fields made from outside input cannot add header lines.
std::string MailPayload(const TMailMessage& message, int64_t unixSeconds, const std::string& messageId);
