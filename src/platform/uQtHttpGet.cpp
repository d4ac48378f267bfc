#include "uQtHttpGet.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

TQtHttpGet::TQtHttpGet() : mManager(new QNetworkAccessManager(this)) {}

TQtHttpGet::~TQtHttpGet() {
    if (mReply) {
        mReply->disconnect(this);
        mReply->abort();
    }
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
    request.setTransferTimeout(kTimeoutMs);
    mReply = mManager->get(request);
    connect(mReply.data(), &QNetworkReply::finished, this, &TQtHttpGet::Finished);
}

void TQtHttpGet::Finished() {
    QNetworkReply* reply = mReply.data();
    if (!reply)
        return;
    mReply.clear();
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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
    const QByteArray body = reply->readAll();
    OnDoneString(this, std::string(body.constData(), static_cast<size_t>(body.size())));
}

void TQtHttpGet::InstallFactory() {
    THttpGet::SetFactory([]() -> std::unique_ptr<THttpGet> { return std::make_unique<TQtHttpGet>(); });
}
