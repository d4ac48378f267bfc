#include "uMqttMosquitto.h"

#include "uSharedTimer.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

namespace {

// libmosquitto keeps at most this many QoS 1 messages unacknowledged and queues the
// rest; the owner stops adding long before the queue matters (Pending()).
constexpr int kMaxInflight = 20;
constexpr size_t kMaxErrorText = 200;
// What is kept of a message on a subscribed topic, and how many wait to be handed on.
constexpr size_t kMaxPayload = 4096;
constexpr size_t kMaxQueuedMessages = 64;

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// A notifier's slot may end the notifier's life (the owner reconnects from the event):
// the old ones are deleted once the event loop is back.
void Discard(std::unique_ptr<QSocketNotifier>& watch) {
    if (!watch)
        return;
    // Deletion is deferred, so the notifier must be silenced now: its socket may be closed before
    // the event loop returns.
    watch->setEnabled(false);
    watch.release()->deleteLater();
}

// The TLS library's reason for refusing the broker's certificate, and what the owner
// can do about the usual ones.
std::string CertificateFault(long result, const std::string& caFile) {
    const std::string text = X509_verify_cert_error_string(result);
    switch (result) {
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return text + (caFile.empty() ? std::string(" (the broker's certificate is not signed by a CA this "
                                                    "computer trusts: give the CA file that signed it)")
                                      : " (the broker's certificate is not signed by the CA in " +
                                            caFile.substr(0, kMaxErrorText) + ")");
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return text + " (or this computer's clock is wrong)";
    default:
        return text;
    }
}

} // namespace

TMqttMosquitto::TMqttMosquitto() {
    InitLibrary();
}

// Sends no DISCONNECT packet, so a broker holding a will publishes it; call Disconnect first for a
// clean end.
TMqttMosquitto::~TMqttMosquitto() {
    Teardown();
}

void TMqttMosquitto::InstallFactory() {
    IMqttClient::SetFactory([] { return std::make_unique<TMqttMosquitto>(); });
}

std::string TMqttMosquitto::Describe(int rc, TMqttFailure& failure) const {
    if (mConnackRc > 0) {
        failure = TMqttFailure::Refused;
        return mV311 ? mosquitto_connack_string(mConnackRc) : mosquitto_reason_string(mConnackRc);
    }
    if (mDisconnectReason == MQTT_RC_SESSION_TAKEN_OVER) {
        failure = TMqttFailure::TakenOver;
        return "another client connected with the same client id";
    }
    if (!mV311 && mDisconnectReason >= 128) {
        // The broker said why it closed the connection.
        failure = TMqttFailure::Network;
        return std::string("the broker closed the connection: ") + mosquitto_reason_string(mDisconnectReason);
    }
    if (!mCertificateFault.empty()) {
        // Whatever code the failed handshake left, the certificate's check said why.
        failure = TMqttFailure::Tls;
        return mCertificateFault;
    }
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        failure = TMqttFailure::Network;
        return errno != 0 ? std::strerror(errno) : "connection lost";
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
    case MOSQ_ERR_OCSP:
        failure = TMqttFailure::Tls;
        return mLastError.empty() ? mosquitto_strerror(rc) : mLastError;
    case MOSQ_ERR_KEEPALIVE:
        failure = TMqttFailure::Network;
        return "keep-alive lost: the broker stopped answering";
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
    case MOSQ_ERR_TIMEOUT:
        failure = TMqttFailure::Network;
        return mosquitto_strerror(rc);
    case MOSQ_ERR_UNKNOWN:
        // libmosquitto's own text ("Unknown error.") tells an owner nothing.
        failure = TMqttFailure::Network;
        return "the connection failed for a reason the MQTT library does not name";
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_CONN_REFUSED:
    case MOSQ_ERR_NOT_SUPPORTED:
        failure = TMqttFailure::Refused;
        return mosquitto_strerror(rc);
    default:
        failure = TMqttFailure::Protocol;
        return mosquitto_strerror(rc);
    }
}

// True means only that the attempt is under way; the outcome comes later through OnConnected or
// OnConnectionLost. False fills failure and error and raises no event.
bool TMqttMosquitto::Connect(const TMqttOptions& o, TMqttFailure& failure, std::string& error) {
    Teardown();
    const QString host = QString::fromStdString(o.Host);
    if (host.isEmpty() || QHostAddress().setAddress(host))
        return ConnectNow(o, failure, error);
    mLookup = std::make_unique<QObject>();
    // The options are captured by value because the caller's object may be gone when the answer
    // arrives.
    QHostInfo::lookupHost(host, mLookup.get(), [this, o](const QHostInfo& info) {
        // The context goes once the event loop is back, not under its own call.
        mLookup.release()->deleteLater();
        TMqttFailure failure = TMqttFailure::Network;
        std::string error;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            error = "its name does not resolve: " + info.errorString().toStdString();
        else if (ConnectNow(o, failure, error))
            return;
        // Connect has already returned true, so a failure here can only be reported as an event.
        OnConnectionLost(this, failure, error);
    });
    return true;
}

bool TMqttMosquitto::ConnectNow(const TMqttOptions& o, TMqttFailure& failure, std::string& error) {
    mConnackRc = -1;
    mDisconnectReason = 0;
    mLost = false;
    mLastError.clear();
    mCertificateFault.clear();
    mOptions = o;
    // libmosquitto wants a client id for a session kept at the broker.
    const bool clean = o.CleanSession || o.ClientId.empty();
    mMosq = mosquitto_new(o.ClientId.empty() ? nullptr : o.ClientId.c_str(), clean, this);
    if (!mMosq) {
        failure = TMqttFailure::Protocol;
        error = "cannot create an MQTT client";
        return false;
    }
    // MQTT 5 first: its broker says why it drops a connection (another client taking the
    // same id over, say). A broker of the older protocol refuses it, and the next
    // attempt speaks 3.1.1.
    mosquitto_int_option(mMosq, MOSQ_OPT_PROTOCOL_VERSION, mV311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(mMosq, &TMqttMosquitto::OnConnectCb);
    mosquitto_disconnect_v5_callback_set(mMosq, &TMqttMosquitto::OnDisconnectCb);
    mosquitto_publish_callback_set(mMosq, &TMqttMosquitto::OnPublishCb);
    mosquitto_message_callback_set(mMosq, &TMqttMosquitto::OnMessageCb);
    mosquitto_log_callback_set(mMosq, &TMqttMosquitto::OnLogCb);
    mosquitto_max_inflight_messages_set(mMosq, kMaxInflight);
    int rc = MOSQ_ERR_SUCCESS;
    if (!o.User.empty())
        rc = mosquitto_username_pw_set(mMosq, o.User.c_str(),
                                       o.Password.empty() ? nullptr : o.Password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && !o.WillTopic.empty())
        rc = mosquitto_will_set(mMosq, o.WillTopic.c_str(), static_cast<int>(o.WillPayload.size()),
                                o.WillPayload.data(), 1, o.WillRetain);
    if (rc == MOSQ_ERR_SUCCESS && o.Tls) {
        if (o.CaFile.empty())
            rc = mosquitto_int_option(mMosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            rc = mosquitto_tls_set(mMosq, o.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            failure = TMqttFailure::Tls;
            error = "cannot use the CA file " + o.CaFile + " (" + mosquitto_strerror(rc) + ")";
            Teardown();
            return false;
        }
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        errno = 0;
        rc = mosquitto_connect_async(mMosq, o.Host.c_str(), o.Port, o.KeepAliveSeconds);
        if (rc == MOSQ_ERR_CONN_PENDING)
            rc = MOSQ_ERR_SUCCESS; // the TCP connect goes on; the socket says when it is done
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        error = Describe(rc, failure);
        Teardown();
        return false;
    }
    const int fd = mosquitto_socket(mMosq);
    mReadWatch = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    mWriteWatch = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(mReadWatch.get(), &QSocketNotifier::activated, [this] { Readable(); });
    QObject::connect(mWriteWatch.get(), &QSocketNotifier::activated, [this] { Writable(); });
    // The TCP connect completes when the socket becomes writable; the CONNECT packet
    // waits for that.
    mWriteWatch->setEnabled(true);
    mHousekeeping = TSharedTimer::Instance().AddTimer(this, kHousekeepingMs, false,
                                                      Bind<&TMqttMosquitto::Housekeeping>(this));
    return true;
}

void TMqttMosquitto::Teardown() {
    mLookup.reset();
    if (mHousekeeping && TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimer(mHousekeeping);
    mHousekeeping = nullptr;
    Discard(mReadWatch);
    Discard(mWriteWatch);
    if (mMosq)
        mosquitto_destroy(mMosq);
    mMosq = nullptr;
    mConnected = false;
    mPending = 0;
    mMessages.clear();
    mDelivered.clear();
}

void TMqttMosquitto::Disconnect() {
    // The loop's results bypass AfterLoop, so a disconnect the owner asked for raises no
    // OnConnectionLost.
    if (mMosq && mConnected) {
        mosquitto_disconnect(mMosq);
        // What is queued ("offline", the DISCONNECT) leaves now, or within a bounded wait:
        // the event loop may be ending.
        const int fd = mosquitto_socket(mMosq);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushMs);
        while (fd >= 0 && mosquitto_want_write(mMosq) && std::chrono::steady_clock::now() < until) {
            // Polling in 50 ms slices rechecks the deadline, so a stalled socket holds the caller
            // for about kFlushMs plus one slice at most.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 50) < 0 && errno != EINTR)
                break;
            if (mosquitto_loop_write(mMosq, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
    }
    Teardown();
}

bool TMqttMosquitto::Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    int id = 0;
    return PublishTracked(topic, payload, qos, retain, id);
}

bool TMqttMosquitto::PublishTracked(const std::string& topic, const std::string& payload, int qos,
                                    bool retain, int& messageId) {
    if (!mMosq || !mConnected)
        return false;
    ++mPending;
    messageId = 0;
    const int rc = mosquitto_publish(mMosq, &messageId, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (mPending > 0)
            --mPending;
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO)
            mLost = true;
        // A failure while writing is acted on from the event loop, not inside the caller.
        return false;
    }
    UpdateWriteWatch();
    return true;
}

bool TMqttMosquitto::Subscribe(const std::string& topic, int qos) {
    if (!mMosq || !mConnected)
        return false;
    const int rc = mosquitto_subscribe(mMosq, nullptr, topic.c_str(), qos);
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    UpdateWriteWatch();
    return true;
}

// An idle socket is nearly always writable, so a watch left on would fire without pause. After a
// loss it is wanted for just that reason: it brings AfterLoop round at once.
void TMqttMosquitto::UpdateWriteWatch() {
    if (mWriteWatch && mMosq)
        mWriteWatch->setEnabled(mosquitto_want_write(mMosq) || mLost);
}

void TMqttMosquitto::Readable() {
    if (mMosq)
        AfterLoop(mosquitto_loop_read(mMosq, 1));
}

void TMqttMosquitto::Writable() {
    if (mMosq)
        AfterLoop(mosquitto_loop_write(mMosq, 1));
}

void TMqttMosquitto::Housekeeping(void*) {
    if (mMosq)
        AfterLoop(mosquitto_loop_misc(mMosq));
}

void TMqttMosquitto::AfterLoop(int rc) {
    if (!mV311 && mConnackRc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
        // A broker of MQTT 3.1.1 only: once more at once in its protocol, for good.
        mV311 = true;
        const TMqttOptions options = mOptions;
        Teardown();
        TMqttFailure failure = TMqttFailure::Network;
        std::string error;
        if (!ConnectNow(options, failure, error))
            OnConnectionLost(this, failure, error);
        return;
    }
    std::string closed;
    if (rc == MOSQ_ERR_SUCCESS && HandshakeCutOff(closed)) {
        Teardown();
        OnConnectionLost(this, TMqttFailure::Network, closed);
        return;
    }
    const bool failed = (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_CONN_PENDING) || mLost || mConnackRc > 0;
    if (failed) {
        TMqttFailure failure = TMqttFailure::Network;
        const std::string text = Describe(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc, failure);
        Teardown();
        OnConnectionLost(this, failure, text);
        return;
    }
    UpdateWriteWatch();
    if (mConnackRc == 0 && !mConnected) {
        mConnected = true;
        OnConnected(this);
        if (!mMosq)
            return; // the owner disconnected from the event
    }
    // Messages are handed on after libmosquitto has returned; an owner may disconnect
    // from the event, which clears what is left.
    while (mMosq && !mDelivered.empty()) {
        const std::vector<int> ids = std::move(mDelivered);
        mDelivered.clear();
        for (int id : ids)
            if (mMosq)
                OnDelivered(this, id);
    }
    while (mMosq && !mMessages.empty()) {
        const std::pair<std::string, std::string> m = std::move(mMessages.front());
        mMessages.pop_front();
        OnMessage(this, m.first, m.second);
    }
}

bool TMqttMosquitto::HandshakeCutOff(std::string& why) const {
    // libmosquitto goes on with a TLS handshake whose connection is gone (refused, or
    // closed by the far end) as if it were only slow, and the socket, readable for
    // good, would keep the event loop busy without end: the socket itself is asked.
    if (!mMosq || !mOptions.Tls || mConnected || mConnackRc >= 0)
        return false;
    // Once the handshake is through, libmosquitto notices a closed connection itself.
    const auto* ssl = static_cast<const SSL*>(mosquitto_ssl_get(mMosq));
    const int fd = mosquitto_socket(mMosq);
    if (fd < 0 || (ssl && SSL_is_init_finished(ssl)))
        return false;
    int err = 0;
    socklen_t size = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) == 0 && err != 0) {
        why = std::strerror(err);
        return true;
    }
    char c = 0;
    const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
        return false;
    if (n < 0 && errno != ENOTCONN) {
        why = std::strerror(errno);
        return true;
    }
    why = "the connection ended before the TLS handshake did: is a broker with TLS listening there?";
    return true;
}

void TMqttMosquitto::OnConnectCb(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    static_cast<TMqttMosquitto*>(self)->mConnackRc = rc;
}

void TMqttMosquitto::OnDisconnectCb(mosquitto*, void* self, int rc, const mosquitto_property*) {
    auto* me = static_cast<TMqttMosquitto*>(self);
    me->mLost = true;
    // Under MQTT 5 the broker's DISCONNECT carries its reason code here; the closing
    // socket may report again after it, and the first reason is the one that tells.
    if (me->mDisconnectReason == 0)
        me->mDisconnectReason = rc;
}

void TMqttMosquitto::OnMessageCb(mosquitto*, void* self, const mosquitto_message* m) {
    auto* me = static_cast<TMqttMosquitto*>(self);
    // A flood of messages on a subscribed topic cannot grow the queue without bound.
    if (!m || !m->topic || me->mMessages.size() >= kMaxQueuedMessages)
        return;
    const auto* bytes = static_cast<const char*>(m->payload);
    const size_t size = m->payloadlen > 0 ? static_cast<size_t>(m->payloadlen) : 0;
    me->mMessages.emplace_back(m->topic,
                               std::string(bytes ? bytes : "", bytes ? std::min(size, kMaxPayload) : 0));
}

void TMqttMosquitto::OnPublishCb(mosquitto*, void* self, int mid) {
    auto* me = static_cast<TMqttMosquitto*>(self);
    if (me->mPending > 0)
        --me->mPending;
    // Bounded by the messages in flight: one id per message handed to Publish.
    me->mDelivered.push_back(mid);
}

void TMqttMosquitto::OnLogCb(mosquitto* mosq, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || !text)
        return;
    auto* me = static_cast<TMqttMosquitto*>(self);
    me->mLastError = std::string(text).substr(0, kMaxErrorText);
    if (!me->mCertificateFault.empty())
        return;
    // The TLS library's own line says only "certificate verify failed". libmosquitto checks
    // the name itself and says so in a line before it; the other reasons are in the
    // handshake's verify result, read while the connection still holds it.
    if (std::strstr(text, "host name verification failed")) {
        me->mCertificateFault = "certificate name mismatch: the broker's certificate is not issued for " +
                                me->mOptions.Host.substr(0, kMaxErrorText);
        return;
    }
    if (const auto* ssl = static_cast<const SSL*>(mosquitto_ssl_get(mosq))) {
        const long result = SSL_get_verify_result(ssl);
        if (result != X509_V_OK)
            me->mCertificateFault = CertificateFault(result, me->mOptions.CaFile);
    }
}
