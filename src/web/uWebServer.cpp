#include "uWebServer.h"

#include "uClock.h"
#include "uDiagnostic.h"
#include "uHistoryKeeper.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uShell.h"
#include "uSocketSend.h"
#include "uStation.h"
#include "uWebAlarms.h"
#include "uWebHistory.h"
#include "uWebJson.h"
#include "uWebListener.h"
#include "uWebSummary.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <cmath>

// Outside any namespace, as the resource macro requires.
static void InitWebResource() {
    Q_INIT_RESOURCE(web);
}

namespace {
using Status = QHttpServerResponder::StatusCode;

constexpr int kMaxPushMessageBytes = 4096; // what a page may send us; it has nothing to say
constexpr int64_t kMaxHistoryPoints = 20000;
constexpr int64_t kDayMs = 86400000;

const char kJson[] = "application/json";

void Send(QHttpServerResponder& r, Status status, const QByteArray& type, const QByteArray& body,
          const QByteArray& cache = "no-store") {
    r.writeStatusLine(status);
    r.writeHeader("Content-Type", type);
    r.writeHeader("Content-Length", QByteArray::number(body.size()));
    r.writeHeader("Cache-Control", cache);
    r.writeHeader("X-Content-Type-Options", "nosniff");
    if (status == Status::MethodNotAllowed)
        r.writeHeader("Allow", "GET");
    r.writeBody(body);
}

void SendJson(QHttpServerResponder& r, Status status, const QJsonObject& doc) {
    Send(r, status, kJson, WebJson::Bytes(doc));
}

struct TAsset {
    const char* Path;
    const char* Resource;
    const char* Type;
};
const TAsset kAssets[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
    {"/uPlot.iife.min.js", ":/web/uPlot.iife.min.js", "text/javascript; charset=utf-8"},
    {"/uPlot.min.css", ":/web/uPlot.min.css", "text/css; charset=utf-8"},
    {"/favicon.svg", ":/web/favicon.svg", "image/svg+xml"},
    {"/today.js", ":/web/today.js", "text/javascript; charset=utf-8"},
    {"/units.js", ":/web/units.js", "text/javascript; charset=utf-8"},
    {"/history.html", ":/web/history.html", "text/html; charset=utf-8"},
    {"/history.js", ":/web/history.js", "text/javascript; charset=utf-8"},
    {"/history.css", ":/web/history.css", "text/css; charset=utf-8"},
    {"/alarms.js", ":/web/alarms.js", "text/javascript; charset=utf-8"},
};

// The message inside a frame made by WebSocketTextFrame.
QByteArray WebSocketTextPayload(const QByteArray& frame) {
    const auto length = static_cast<unsigned char>(frame.at(1));
    return frame.mid(length < 126 ? 2 : length == 126 ? 4 : 10);
}

// Unix milliseconds of a query value: Unix seconds, or an ISO 8601 date and time.
bool ParseTime(const QString& text, int64_t& ms) {
    bool ok = false;
    const qlonglong secs = text.toLongLong(&ok);
    if (ok) {
        ms = static_cast<int64_t>(secs) * 1000;
        return true;
    }
    const QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid())
        return false;
    ms = t.toMSecsSinceEpoch();
    return true;
}
} // namespace

QByteArray WebSocketTextFrame(const QByteArray& utf8) {
    QByteArray frame;
    const qint64 n = utf8.size();
    frame.reserve(static_cast<qsizetype>(n + 10));
    frame.append(char(0x81)); // FIN, text
    if (n < 126) {
        frame.append(char(n));
    } else if (n < 65536) {
        frame.append(char(126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((n >> shift) & 0xFF));
    }
    frame.append(utf8);
    return frame;
}

// The HTTP layer: hands every request to the server object.
class TWebHttp : public QAbstractHttpServer {
public:
    explicit TWebHttp(TWebServer& server) : mServer(server) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // A WebSocket handshake: the library asks first whether we take it and, when
        // we say so without answering, hands the socket to its WebSocket server,
        // which then offers the push client to NewWebSocket (which checks the path).
        if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
            return true;
        QHttpServerResponder responder = makeResponder(request, socket);
        mServer.Handle(request, responder);
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        QHttpServerResponder responder = makeResponder(request, socket);
        SendJson(responder, Status::NotFound, WebJson::Error("not found"));
    }

private:
    TWebServer& mServer;
};

TWebServer::TWebServer(TShell& shell, QObject* parent)
    : QObject(parent), mShell(shell), mTrendSource(std::make_unique<TTrendHistorySource>(shell.Trends())) {
    static const bool resources = (InitWebResource(), true);
    (void)resources;
    mStoreSource = std::make_unique<TStoreHistorySource>(
        [this]() -> THistoryStore* { return mShell.History() ? mShell.History()->Store() : nullptr; },
        *mTrendSource);
    mHistory = mStoreSource.get();
    mShell.AddLoopObserver(Bind<&TWebServer::PacketArrived>(this));
}

TWebServer::~TWebServer() {
    mShell.RemoveLoopObservers(this);
    Stop();
}

void TWebServer::SetHistory(IHistorySource* history) {
    mHistory = history ? history : mStoreSource.get();
}

bool TWebServer::StartFromSettings() {
    const TSettings& s = TSettings::Instance();
    if (!s.WebEnabled) {
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Info, "Web page: off (WebEnabled=0)");
        return false;
    }
    if (s.WebPort < 1 || s.WebPort > 65535) {
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Error,
                                       "Web page: WebPort=" + std::to_string(s.WebPort) +
                                           " is no port (1 to 65535); no web page");
        return false;
    }
    return Start(s.WebAddress, static_cast<uint16_t>(s.WebPort));
}

bool TWebServer::Start(const std::string& address, uint16_t port) {
    Stop();
    QHostAddress host;
    const QString text = QString::fromStdString(address).trimmed();
    if (text.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || text.isEmpty())
        host = QHostAddress(QHostAddress::LocalHost);
    else if (!host.setAddress(text)) {
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Error,
                                       "Web page: WebAddress=" + address + " is no IP address; no web page");
        return false;
    }
    mHttp = std::make_unique<TWebHttp>(*this);
    mListener = new TWebListener(mHttp.get());
    const std::string where = address + ":" + std::to_string(port);
    if (!mListener->listen(host, port)) {
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Error, "Web page: cannot listen on " + where + " (" +
                                                                    mListener->errorString().toStdString() +
                                                                    "); Brevio runs on without its web page");
        mListener = nullptr;
        mHttp.reset();
        return false;
    }
    mHttp->bind(mListener);
    connect(mHttp.get(), &QAbstractHttpServer::newWebSocketConnection, this, &TWebServer::NewWebSocket);
    mAddress = host;
    if (!host.isLoopback())
        TDiagnostic::Instance().Notify(
            TDiagnosticLevel::Warning,
            "Web page: listening on " + host.toString().toStdString() +
                ", beyond this computer: anyone who can reach it sees the station's "
                "data");
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Info, "Web page: " + Url());
    return true;
}

void TWebServer::Stop() {
    std::unordered_map<QWebSocket*, TPushClient> clients;
    clients.swap(mPush);
    for (auto& [socket, client] : clients) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    mListener = nullptr;
    mHttp.reset();
}

void TWebServer::Restart() {
    Stop();
    StartFromSettings();
}

bool TWebServer::Listening() const {
    return mListener && mListener->isListening();
}

uint16_t TWebServer::Port() const {
    return Listening() ? mListener->serverPort() : 0;
}

std::string TWebServer::Url() const {
    if (!Listening())
        return {};
    QString host = mAddress.toString();
    if (mAddress.protocol() == QAbstractSocket::IPv6Protocol)
        host = "[" + host + "]";
    return "http://" + host.toStdString() + ":" + std::to_string(Port()) + "/";
}

TWebSnapshot TWebServer::Snapshot() const {
    TWebSnapshot snap;
    TShell& shell = mShell;
    snap.Loop = mLastLoop.get();
    if (TStation* station = shell.Station()) {
        snap.Version = station->Version;
        snap.Elevation = station->Elevation;
        snap.ConsoleSetup = station->ConsoleSetup;
        if (station->Loop2())
            snap.Loop2 = *station->Loop2();
    } else {
        snap.Elevation = static_cast<float>(TSettings::Instance().Elevation);
    }
    snap.Connected = shell.StationConnected();
    const TShellView& view = shell.View();
    snap.ConnectionLamp = view.ConnectionLamp;
    snap.ReceiveLamp = view.ReceiveLamp;
    snap.AprsLamp = view.AprsLamp;
    snap.MqttLamp = view.MqttLamp;
    snap.NetworkLamps = view.NetworkLamps;
    snap.AgeSeconds = AgeSeconds();
    return snap;
}

int64_t TWebServer::AgeSeconds() const {
    if (!mLastLoop)
        return -1;
    return static_cast<int64_t>((TRuntime::Clock().TickCount() - mLastPacketTick) / 1000);
}

QByteArray TWebServer::CurrentBody() const {
    const TWebSnapshot s = Snapshot();
    std::string key =
        std::to_string(mPackets) + "|" + std::to_string(s.AgeSeconds) + "|" +
        std::to_string(static_cast<int>(s.ConnectionLamp)) + std::to_string(static_cast<int>(s.ReceiveLamp)) +
        std::to_string(static_cast<int>(s.AprsLamp)) + std::to_string(static_cast<int>(s.MqttLamp)) +
        (s.Connected ? "c" : "d") + std::to_string(s.Version.Model) + "|" + std::to_string(s.Version.Date) +
        s.Version.Revision + s.Version.Text + "|" + std::to_string(s.Elevation);
    for (const auto& [name, lamp] : s.NetworkLamps)
        key += "|" + name + std::to_string(static_cast<int>(lamp));
    if (key != mCurrentKey || mCurrentBody.isEmpty()) {
        mCurrentBody = WebJson::Bytes(WebJson::Current(s));
        mCurrentKey = std::move(key);
    }
    return mCurrentBody;
}

void TWebServer::Handle(const QHttpServerRequest& request, QHttpServerResponder& r) {
    if (request.method() != QHttpServerRequest::Method::Get) {
        SendJson(r, Status::MethodNotAllowed, WebJson::Error("only GET is served"));
        return;
    }
    const QString path = request.url().path();
    if (path == QLatin1String("/api/current")) {
        if (!mLastLoop) {
            Send(r, Status::ServiceUnavailable, kJson, CurrentBody());
            return;
        }
        Send(r, Status::Ok, kJson, CurrentBody());
    } else if (path == QLatin1String("/api/stats")) {
        TStatsData stats;
        if (!mShell.CurLoop() || !mShell.StationStats(stats)) {
            SendJson(r, Status::ServiceUnavailable, WebJson::Error("no packet received yet"));
            return;
        }
        SendJson(r, Status::Ok, WebJson::Stats(stats, AgeSeconds()));
    } else if (path == QLatin1String("/healthz")) {
        const int64_t age = AgeSeconds();
        const TWebHealth health = WebHealth(age);
        SendJson(r, health.Healthy ? Status::Ok : Status::ServiceUnavailable, WebJson::Health(health, age));
    } else if (path == QLatin1String("/api/history")) {
        ServeHistory(request, r);
    } else if (path == QLatin1String("/api/alarms")) {
        SendJson(r, Status::Ok, WebAlarmsJson(mShell.Alarms()));
    } else if (path == QLatin1String("/api/live")) {
        SendJson(r, Status::UpgradeRequired, WebJson::Error("a WebSocket connection is expected here"));
    } else if (TWebAnswer answer; WebSummaryAnswer(mShell.History(), path, request.query(),
                                                   UnixSecondsOf(TRuntime::Clock().NowUtc()), answer)) {
        Send(r, static_cast<Status>(answer.Status), answer.Type, answer.Body);
    } else {
        ServeAsset(path, r);
    }
}

void TWebServer::ServeAsset(const QString& path, QHttpServerResponder& r) {
    static QHash<QString, QByteArray> cache;
    for (const TAsset& a : kAssets) {
        if (path != QLatin1String(a.Path))
            continue;
        auto it = cache.find(path);
        if (it == cache.end()) {
            QFile file(QString::fromLatin1(a.Resource));
            if (!file.open(QIODevice::ReadOnly))
                break;
            it = cache.insert(path, file.readAll());
        }
        Send(r, Status::Ok, a.Type, *it, "no-cache");
        return;
    }
    SendJson(r, Status::NotFound, WebJson::Error("not found"));
}

void TWebServer::ServeHistory(const QHttpServerRequest& request, QHttpServerResponder& r) {
    const QUrlQuery q = request.query();
    int64_t to = QDateTime::currentMSecsSinceEpoch();
    int64_t from = 0;
    if (q.hasQueryItem(QStringLiteral("to")) && !ParseTime(q.queryItemValue(QStringLiteral("to")), to)) {
        SendJson(r, Status::BadRequest, WebJson::Error("to: Unix seconds or an ISO 8601 time expected"));
        return;
    }
    from = to - kDayMs;
    if (q.hasQueryItem(QStringLiteral("from")) &&
        !ParseTime(q.queryItemValue(QStringLiteral("from")), from)) {
        SendJson(r, Status::BadRequest, WebJson::Error("from: Unix seconds or an ISO 8601 time expected"));
        return;
    }
    if (from >= to) {
        SendJson(r, Status::BadRequest, WebJson::Error("from must lie before to"));
        return;
    }
    int64_t step = 0;
    if (q.hasQueryItem(QStringLiteral("step"))) {
        bool ok = false;
        step = q.queryItemValue(QStringLiteral("step")).toLongLong(&ok);
        if (!ok || step < 0) {
            SendJson(r, Status::BadRequest, WebJson::Error("step: seconds (0 or more) expected"));
            return;
        }
    }
    if (step > 0 && (to - from) / (step * 1000) > kMaxHistoryPoints) {
        SendJson(r, Status::BadRequest, WebJson::Error("too many steps; choose a longer step"));
        return;
    }
    std::vector<std::string> fields;
    if (q.hasQueryItem(QStringLiteral("fields")))
        for (const QString& f : q.queryItemValue(QStringLiteral("fields")).split(',', Qt::SkipEmptyParts))
            fields.push_back(f.trimmed().toStdString());
    THistoryTable table;
    std::string error;
    if (!mHistory->Read(from, to, fields, step, table, error)) {
        SendJson(r, Status::BadRequest, WebJson::Error(error));
        return;
    }
    QJsonObject doc;
    doc.insert(QStringLiteral("from_ms"), static_cast<qint64>(from));
    doc.insert(QStringLiteral("to_ms"), static_cast<qint64>(to));
    doc.insert(QStringLiteral("step_s"), static_cast<qint64>(table.StepSeconds));
    QJsonArray times;
    for (int64_t t : table.TimesMs)
        times.append(static_cast<qint64>(t));
    doc.insert(QStringLiteral("time_ms"), times);
    QJsonObject values;
    QJsonObject units;
    for (size_t i = 0; i < table.Fields.size() && i < table.Columns.size(); ++i) {
        QJsonArray column;
        for (double v : table.Columns[i])
            column.append(std::isfinite(v) ? QJsonValue(std::round(v * 1000.0) / 1000.0) : QJsonValue());
        const QString name = QString::fromStdString(table.Fields[i].Name);
        values.insert(name, column);
        units.insert(name, QString::fromStdString(table.Fields[i].Unit));
    }
    doc.insert(QStringLiteral("units"), units);
    doc.insert(QStringLiteral("values"), values);
    SendJson(r, Status::Ok, doc);
}

void TWebServer::NewWebSocket() {
    while (mHttp && mHttp->hasPendingWebSocketConnections()) {
        QWebSocket* ws = mHttp->nextPendingWebSocketConnection().release();
        ws->setParent(this);
        if (ws->requestUrl().path() != QLatin1String("/api/live")) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("push is at /api/live"));
            ws->deleteLater();
            continue;
        }
        ws->setMaxAllowedIncomingFrameSize(kMaxPushMessageBytes);
        ws->setMaxAllowedIncomingMessageSize(kMaxPushMessageBytes);
        connect(ws, &QWebSocket::bytesWritten, this, [this, ws] { Flush(ws); });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] { DropPushClient(ws); });
        TPushClient& client = mPush[ws];
        // The connection under the WebSocket, which our listener accepted. The
        // WebSocket layer writes whole frames into it, so whole frames of ours
        // between them keep the stream intact.
        client.Tcp = mListener ? mListener->Connection(ws->peerAddress(), ws->peerPort()) : nullptr;
        // The page shows values at once, not only from the next packet on.
        if (mLastLoop)
            SendTo(ws, client, WebSocketTextFrame(CurrentBody()));
    }
}

void TWebServer::SendTo(QWebSocket* socket, TPushClient& client, const QByteArray& frame) {
    // A client that has not taken the previous message yet gets only the newest
    // one when it is ready: one message waits at most, never a queue.
    if (socket->bytesToWrite() > 0) {
        client.Pending = frame;
        return;
    }
    client.Pending.clear();
    if (!client.Tcp) {
        socket->sendTextMessage(QString::fromUtf8(WebSocketTextPayload(frame)));
        socket->flush();
        return;
    }
    // Written now, while we are here, rather than by a second wake-up for it; what
    // the kernel does not take at once waits in the socket and goes when it can.
    const qint64 sent = SendWithoutWaiting(*client.Tcp, frame);
    if (sent >= 0 && sent < frame.size())
        client.Tcp->write(frame.constData() + sent, frame.size() - sent);
}

void TWebServer::Flush(QWebSocket* socket) {
    if (socket->bytesToWrite() > 0)
        return;
    auto it = mPush.find(socket);
    if (it == mPush.end() || it->second.Pending.isEmpty())
        return;
    const QByteArray frame = std::move(it->second.Pending);
    SendTo(socket, it->second, frame);
}

void TWebServer::DropPushClient(QWebSocket* socket) {
    mPush.erase(socket);
    socket->deleteLater();
}

int64_t TWebServer::PushBacklogBytes() const {
    int64_t bytes = 0;
    for (const auto& [socket, client] : mPush)
        bytes += socket->bytesToWrite() + client.Pending.size();
    return bytes;
}

void TWebServer::PacketArrived(TShell*, const TLoop* loop) {
    if (!loop)
        return;
    if (!mLastLoop)
        mLastLoop = std::make_unique<TLoop>();
    mLastLoop->Assign(loop);
    mLastPacketTick = TRuntime::Clock().TickCount();
    ++mPackets;
    if (mPush.empty())
        return;
    const QByteArray frame = WebSocketTextFrame(CurrentBody());
    for (auto& [socket, client] : mPush)
        SendTo(socket, client, frame);
}
