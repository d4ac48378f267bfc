#include "uCurlMailer.h"

#include "uClock.h"

#include <curl/curl.h>

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

namespace {

std::once_flag sCurlInit;

struct TReader {
    const std::string* Data;
    size_t Offset = 0;
};

size_t ReadPayload(char* buffer, size_t size, size_t count, void* user) {
    auto* r = static_cast<TReader*>(user);
    const size_t n = std::min(size * count, r->Data->size() - r->Offset);
    std::memcpy(buffer, r->Data->data() + r->Offset, n);
    r->Offset += n;
    return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::atomic<bool>*>(user);
    return stop && stop->load() ? 1 : 0;
}

// A host name or address literal; anything else would change what the URL says.
bool PlainHost(const std::string& host) {
    if (host.empty())
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::string Angle(const std::string& address) {
    return "<" + address + ">";
}

std::string MessageId(const std::string& from) {
    std::random_device rd;
    const size_t at = from.find('@');
    const std::string domain = at == std::string::npos ? "brevio.invalid" : from.substr(at + 1);
    return std::to_string(rd()) + "." + std::to_string(rd()) + "@" + domain;
}

} // namespace

TCurlMailer::TCurlMailer(QObject* parent) : QObject(parent) {
    std::call_once(sCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    mThread = std::thread([this] { Worker(); });
}

TCurlMailer::~TCurlMailer() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
        mQueue.clear();
    }
    mWake.notify_all();
    if (mThread.joinable())
        mThread.join();
    if (mInstalled)
        TMail::SetSender(nullptr);
}

void TCurlMailer::Install() {
    TMail::SetSender(this);
    mInstalled = true;
}

void TCurlMailer::SetRetryPauses(std::vector<uint32_t> pausesMs) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPauses = std::move(pausesMs);
}

bool TCurlMailer::Send(const TMailServer& server, const TMailMessage& message, TMailDoneEvent onDone) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStop || mQueue.size() >= kMaxQueued)
            return false;
        mQueue.push_back(
            {server, message,
             MailPayload(message, UnixSecondsOf(TRuntime::Clock().NowUtc()), MessageId(message.From)),
             std::move(onDone)});
    }
    mWake.notify_one();
    return true;
}

void TCurlMailer::Worker() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] { return mStop.load() || !mQueue.empty(); });
        if (mStop)
            return;
        TJob job = std::move(mQueue.front());
        mQueue.pop_front();
        TMailResult result;
        for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
            lock.unlock();
            const std::string error = SendOnce(job.Server, job.Message, job.Payload, &mStop);
            lock.lock();
            result.Attempts = attempt;
            result.Error = error;
            result.Sent = error.empty();
            if (result.Sent || mStop || attempt == kMaxAttempts)
                break;
            const uint32_t pause =
                mPauses.empty() ? 0 : mPauses[std::min<size_t>(attempt - 1, mPauses.size() - 1)];
            mWake.wait_for(lock, std::chrono::milliseconds(pause), [this] { return mStop.load(); });
            if (mStop)
                break;
        }
        if (mStop)
            return;
        // The result goes to the main thread; it is dropped there if this object is gone.
        QMetaObject::invokeMethod(
            this,
            [done = std::move(job.OnDone), result]() {
                if (done)
                    done(result);
            },
            Qt::QueuedConnection);
    }
}

std::string TCurlMailer::SendOnce(const TMailServer& server, const TMailMessage& message,
                                  const std::string& payload, const std::atomic<bool>* stop) {
    if (!PlainHost(server.Host))
        return "the mail server's name is not a host name";
    if (server.Port < 1 || server.Port > 65535)
        return "the mail server's port is out of range";
    if (message.To.empty())
        return "no recipient";
    CURL* curl = curl_easy_init();
    if (!curl)
        return "the mail library cannot start";
    const bool literal6 = server.Host.find(':') != std::string::npos;
    const std::string host = literal6 ? "[" + server.Host + "]" : server.Host;
    const std::string url = std::string(server.Security == TMailSecurity::Tls ? "smtps://" : "smtp://") +
                            host + ":" + std::to_string(server.Port);
    TReader reader{&payload};
    curl_slist* rcpt = nullptr;
    for (const std::string& to : message.To)
        rcpt = curl_slist_append(rcpt, Angle(to).c_str());
    const std::string from = Angle(message.From);
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (server.Security == TMailSecurity::StartTls)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!server.CaFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, server.CaFile.c_str());
    if (!server.User.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, server.User.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server.Password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadPayload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(server.TimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(server.TimeoutMs));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK)
        return std::string();
    std::string error = curl_easy_strerror(code);
    if (errorText[0] != '\0')
        error += " (" + std::string(errorText) + ")";
    return error;
}
