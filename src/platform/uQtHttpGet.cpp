#include "uQtHttpGet.h"

#include "uDiagnostic.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {
std::string ErrorText(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
        return "connection refused";
    case QNetworkReply::RemoteHostClosedError:
        return "connection closed by the server";
    case QNetworkReply::HostNotFoundError:
        return "host not found";
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return "timed out";
    case QNetworkReply::SslHandshakeFailedError:
        return "TLS handshake failed";
    default:
        return "network error " + std::to_string(static_cast<int>(e));
    }
}
} // namespace

TQtHttpGet::TQtHttpGet() : mManager(new QNetworkAccessManager(this)), mDeadline(new QTimer(this)) {
    mDeadline->setSingleShot(true);
    connect(mDeadline, &QTimer::timeout, this, &TQtHttpGet::DeadlinePassed);
}

TQtHttpGet::~TQtHttpGet() {
    if (QNetworkReply* reply = Release(); reply && reply->isRunning())
        reply->abort();
}

QNetworkReply* TQtHttpGet::Release() {
    QNetworkReply* reply = mReply.data();
    mReply.clear();
    mBody.clear();
    mDeadline->stop();
    if (reply) {
        reply->disconnect(this);
        reply->deleteLater();
    }
    return reply;
}

void TQtHttpGet::Start() {
    if (Busy())
        return;
    const QUrl url(QString::fromStdString(URL), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        // The address may carry a password: never repeat it in the error.
        OnError(this, "invalid address");
        return;
    }
    QNetworkRequest request(url);
    if (!Agent.empty())
        request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(Agent));
    if (!Referer.empty())
        request.setRawHeader("Referer", QByteArray::fromStdString(Referer));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         UseCache ? QNetworkRequest::PreferCache : QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, UseCache);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(TimeoutMs);
    for (const auto& [name, value] : Headers)
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    mBody.clear();
    Status = 0;
    if (Method == "GET")
        mReply = mManager->get(request);
    else
        mReply = mManager->sendCustomRequest(request, QByteArray::fromStdString(Method),
                                             QByteArray::fromStdString(Body));
    if (DeadlineMs > 0)
        mDeadline->start(DeadlineMs);
    // Qt keeps no more than this of the body on its side; the rest waits in the
    // socket until ReadyRead has taken what came before.
    mReply->setReadBufferSize(64 * 1024);
    connect(mReply.data(), &QNetworkReply::metaDataChanged, this, &TQtHttpGet::MetaDataChanged);
    connect(mReply.data(), &QNetworkReply::readyRead, this, &TQtHttpGet::ReadyRead);
    connect(mReply.data(), &QNetworkReply::finished, this, &TQtHttpGet::Finished);
}

void TQtHttpGet::MetaDataChanged() {
    if (!mReply)
        return;
    bool known = false;
    const qulonglong length = mReply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&known);
    if (known && length > MaxBodyBytes)
        Overflow("announced " + std::to_string(length) + " bytes");
}

void TQtHttpGet::ReadyRead() {
    if (!mReply || !mReply->isOpen())
        return; // a connection that never opened has no body
    // Taken as it arrives, and never more than one byte past the cap.
    const qint64 room = static_cast<qint64>(MaxBodyBytes) + 1 - mBody.size();
    if (room > 0)
        mBody += mReply->read(room);
    if (static_cast<size_t>(mBody.size()) > MaxBodyBytes)
        Overflow("sent more");
}

void TQtHttpGet::Overflow(const std::string& how) {
    const std::string host = mReply ? mReply->url().host().toStdString() : std::string();
    // A reply that has already ended (its last bytes came with the end) needs no abort.
    if (QNetworkReply* reply = Release(); reply && reply->isRunning())
        reply->abort();
    const std::string text = TooLargeText(MaxBodyBytes);
    // The host only: the address may carry a password in its query.
    if (LogOverflow)
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning,
                                       "HTTP reply from " + host + " abandoned: " + how + ", " + text);
    OnError(this, text);
}

void TQtHttpGet::Finished() {
    if (!mReply)
        return;
    ReadyRead(); // whatever came with the end
    if (!mReply)
        return; // that was too much: already reported
    QNetworkReply* reply = mReply.data();
    const QByteArray body = mBody;
    Release();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Status = status;
    // Qt's error codes below 200 are the connection or a proxy failing: a body cut
    // short by them is no answer, whatever status came first. From 200 on they only
    // restate the HTTP status.
    const int code = static_cast<int>(reply->error());
    const bool statusOnly = code == 0 || code >= 200;
    if (DeliverHttpStatus && status > 0 && statusOnly) {
        OnDoneString(this, std::string(body.constData(), static_cast<size_t>(body.size())));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // QNetworkReply::errorString() quotes the whole URL, query and password included;
        // report the kind of failure and the HTTP status instead.
        std::string text;
        if (status > 0)
            text = "HTTP status " + std::to_string(status);
        else
            text = ErrorText(reply->error());
        OnError(this, text);
        return;
    }
    OnDoneString(this, std::string(body.constData(), static_cast<size_t>(body.size())));
}

void TQtHttpGet::DeadlinePassed() {
    // However steadily a server trickles, the request ends here.
    if (QNetworkReply* reply = Release(); reply && reply->isRunning())
        reply->abort();
    Status = 0;
    OnError(this, "timed out");
}

void TQtHttpGet::InstallFactory() {
    THttpGet::SetFactory([]() -> std::unique_ptr<THttpGet> { return std::make_unique<TQtHttpGet>(); });
}
