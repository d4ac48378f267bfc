#include "uWebServer.h"

#include "uClock.h"
#include "uDiagnostic.h"
#include "uHistoryKeeper.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uShell.h"
#include "uStation.h"
#include "uWebAlarms.h"
#include "uWebHistory.h"
#include "uWebJson.h"
#include "uWebListener.h"
#include "uWebSummary.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <charconv>
#include <cmath>

// Outside any namespace, as the resource macro requires.
static void InitWebResource() {
    Q_INIT_RESOURCE(web);
}

namespace {
using Status = QHttpServerResponder::StatusCode;

constexpr int64_t kMaxHistoryPoints = 20000;
// Records per /api/history answer without a step: about 35 days of 5-minute
// records, a few hundred kilobytes of JSON. The answer says when more are there.
constexpr int64_t kMaxHistoryRecords = 10000;
constexpr int64_t kDayMs = 86400000;
// The times a request may name: 1900 to 9999, in Unix seconds. Anything beyond is
// no weather record, and the bound keeps every sum below from overflowing.
constexpr int64_t kEarliestSeconds = -2208988800LL;
constexpr int64_t kLatestSeconds = 253402300799LL;

const char kJson[] = "application/json";

// How the request being answered wants its reply. The server answers one request
// at a time on the main thread; Handle sets this before it answers.
struct TReplyWay {
    bool Head = false;          // HEAD: the headers of the GET answer, no body
    bool Close = false;         // the connection closes after the answer
    bool Deflate = false;       // the client takes "Content-Encoding: deflate"
    QByteArray IfNoneMatch;     // the client's copy of an asset
    QByteArray IfModifiedSince; // the same, by date
};
TReplyWay gWay;

void Send(QHttpServerResponder& r, Status status, const QByteArray& type, const QByteArray& body,
          const QByteArray& cache = "no-store") {
    r.writeStatusLine(status);
    r.writeHeader("Content-Type", type);
    r.writeHeader("Content-Length", QByteArray::number(body.size()));
    r.writeHeader("Cache-Control", cache);
    r.writeHeader("X-Content-Type-Options", "nosniff");
    if (gWay.Close)
        r.writeHeader("Connection", "close");
    if (status == Status::MethodNotAllowed)
        r.writeHeader("Allow", "GET, HEAD");
    // The blank line after the headers comes with the body, an empty one for HEAD.
    r.writeBody(gWay.Head ? QByteArray() : body);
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
    {"/charts.js", ":/web/charts.js", "text/javascript; charset=utf-8"},
};

// An asset as served: its bytes, once compressed, and the validators a browser
// sends back to ask whether its copy is still good.
struct TAssetBody {
    QByteArray Plain;
    QByteArray Deflated; // empty when compressing does not pay
    QByteArray ETag;
};

// The time the assets were made, for Last-Modified: they are inside the program,
// so they change only with it; the program's start stands for that.
const QByteArray& AssetsModified() {
    static const QByteArray date =
        QLocale::c()
            .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
            .toLatin1();
    return date;
}

// Unix milliseconds of a query value: Unix seconds, or an ISO 8601 date and time
// (a blank before the zone offset is the "+" that form decoding turned into one).
// False for anything else, or a time outside kEarliestSeconds..kLatestSeconds.
bool ParseTime(QString text, int64_t& ms) {
    bool ok = false;
    const qlonglong secs = text.toLongLong(&ok);
    if (ok) {
        if (secs < kEarliestSeconds || secs > kLatestSeconds)
            return false;
        ms = static_cast<int64_t>(secs) * 1000;
        return true;
    }
    if (text.size() > 6 && text.at(text.size() - 6) == QLatin1Char(' '))
        text[text.size() - 6] = QLatin1Char('+');
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        return false;
    ms = t.toMSecsSinceEpoch();
    return ms >= kEarliestSeconds * 1000 && ms <= kLatestSeconds * 1000;
}

// Unix milliseconds as given ("from_ms"), in the same range.
bool ParseMs(const QString& text, int64_t& ms) {
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < kEarliestSeconds * 1000 || v > kLatestSeconds * 1000)
        return false;
    ms = v;
    return true;
}

// A number as JSON, in its shortest exact form; NaN and infinities as null.
void AppendNumber(QByteArray& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    out.append(text, static_cast<qsizetype>(end - text));
}

void AppendString(QByteArray& out, const std::string& text) {
    out += QJsonDocument(QJsonArray{QString::fromStdString(text)})
               .toJson(QJsonDocument::Compact)
               .mid(1)
               .chopped(1);
}
} // namespace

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
        TWebListener& listener = mServer.Listener();
        const bool http10 = listener.TakeRequest(socket);
        if (listener.Closing(socket))
            return true; // asked to close before this one: no answer after that
        const QByteArray connection = request.value("connection").toLower();
        gWay = TReplyWay{};
        gWay.Head = request.method() == QHttpServerRequest::Method::Head;
        gWay.Close = connection.contains("close") || (http10 && !connection.contains("keep-alive"));
        gWay.Deflate = request.value("accept-encoding").toLower().contains("deflate");
        gWay.IfNoneMatch = request.value("if-none-match");
        gWay.IfModifiedSince = request.value("if-modified-since");
        {
            QHttpServerResponder responder = makeResponder(request, socket);
            mServer.Handle(request, responder);
        }
        // Answered: the connection closes as asked once the answer is out, and a
        // client that lets its answers pile up is read no further until it takes them.
        if (gWay.Close)
            listener.CloseAfterAnswer(socket);
        else
            listener.Answered(socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        gWay = TReplyWay{};
        gWay.Close = true;
        {
            QHttpServerResponder responder = makeResponder(request, socket);
            SendJson(responder, Status::NotFound, WebJson::Error("not found"));
        }
        mServer.Listener().CloseAfterAnswer(socket);
    }

private:
    TWebServer& mServer;
};

TWebServer::TWebServer(TShell& shell, QObject* parent)
    : QObject(parent), mShell(shell), mTrendSource(std::make_unique<TTrendHistorySource>(shell.Trends())) {
    // The static runs the registration once per process, however many servers are made. It has to
    // happen before ServeAsset opens a ":/web/" file.
    static const bool resources = (InitWebResource(), true);
    (void)resources;
    // The source gets a function rather than a store pointer, so the store can be looked up after
    // construction; the function yields null while the shell has no history keeper.
    mStoreSource = std::make_unique<TStoreHistorySource>(
        [this]() -> THistoryStore* { return mShell.History() ? mShell.History()->Store() : nullptr; },
        *mTrendSource);
    mHistory = mStoreSource.get();
    mShell.AddLoopObserver(Bind<&TWebServer::PacketArrived>(this));
}

TWebServer::~TWebServer() {
    // Unregistered first, so no packet can reach PacketArrived while the clients are being torn
    // down.
    mShell.RemoveLoopObservers(this);
    Stop();
}

// Null goes back to the built-in source. A source passed in stays the caller's and must live as
// long as it is set here.
void TWebServer::SetHistory(IHistorySource* history) {
    mHistory = history ? history : mStoreSource.get();
}

bool TWebServer::StartFromSettings() {
    const TSettings& s = TSettings::Instance();
    if (!s.WebEnabled) {
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Info, "Web page: off (WebEnabled=0)");
        return false;
    }
    // Checked before the cast to 16 bits, which would turn 65536 into 0, and listening on port 0
    // lets the system pick any free port.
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
    mListener->Bound();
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
    // The map is emptied before any socket is touched, so nothing called during the teardown finds
    // a client in mPush.
    clients.swap(mPush);
    for (auto& [socket, client] : clients) {
        // Cuts our bytesWritten and disconnected handlers; otherwise abort would call
        // DropPushClient for a socket this loop is already disposing of.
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

// Asks the socket for the port really bound, so a Start with port 0 reports the one the system
// chose. 0 means not listening.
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
        // The console's LOOP2 figures while they are asked for (a packet kept from before LOOP2 was
        // turned off is no current figure).
        if (station->Loop2() && TSettings::Instance().WantsLoop2())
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
    // Whole seconds, rounded down: 60999 ms counts as 60, which the health rule still accepts.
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
    if (request.method() != QHttpServerRequest::Method::Get &&
        request.method() != QHttpServerRequest::Method::Head) {
        SendJson(r, Status::MethodNotAllowed, WebJson::Error("only GET and HEAD are served"));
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
    } else if (path == QLatin1String("/api")) {
        SendJson(r, Status::Ok, ApiFields());
    } else if (path == QLatin1String("/api/live")) {
        SendJson(r, Status::UpgradeRequired, WebJson::Error("a WebSocket connection is expected here"));
    } else if (TWebAnswer answer; WebSummaryAnswer(mShell.History(), path, request.query(),
                                                   UnixSecondsOf(TRuntime::Clock().NowUtc()), answer)) {
        Send(r, static_cast<Status>(answer.Status), answer.Type, answer.Body);
    } else {
        ServeAsset(path, r);
    }
}

QJsonObject TWebServer::ApiFields() const {
    std::vector<std::pair<std::string, std::string>> history;
    for (const TWebHistoryField& f : mHistory->Fields())
        history.emplace_back(f.Name, f.Unit);
    return WebJson::ApiFields(history);
}

void TWebServer::ServeAsset(const QString& path, QHttpServerResponder& r) {
    static QHash<QString, TAssetBody> cache;
    for (const TAsset& a : kAssets) {
        if (path != QLatin1String(a.Path))
            continue;
        auto it = cache.find(path);
        if (it == cache.end()) {
            QFile file(QString::fromLatin1(a.Resource));
            if (!file.open(QIODevice::ReadOnly))
                break;
            TAssetBody body;
            body.Plain = file.readAll();
            // qCompress gives a zlib stream behind a 4-byte length: the stream is
            // what "deflate" means in HTTP.
            const QByteArray deflated = qCompress(body.Plain, 9).mid(4);
            if (deflated.size() < body.Plain.size() * 9 / 10)
                body.Deflated = deflated;
            body.ETag = "\"" +
                        QCryptographicHash::hash(body.Plain, QCryptographicHash::Sha256).toHex().left(20) +
                        "\"";
            it = cache.insert(path, body);
        }
        const bool deflate = gWay.Deflate && !it->Deflated.isEmpty();
        // The deflated form is another representation and gets a tag of its own;
        // either tag names a copy that is still good.
        const QByteArray etag = deflate ? it->ETag.chopped(1) + "-d\"" : it->ETag;
        const bool fresh = !gWay.IfNoneMatch.isEmpty() ? gWay.IfNoneMatch.contains(it->ETag.chopped(1))
                                                       : gWay.IfModifiedSince == AssetsModified();
        r.writeStatusLine(fresh ? Status::NotModified : Status::Ok);
        r.writeHeader("Content-Type", a.Type);
        r.writeHeader("ETag", etag);
        r.writeHeader("Last-Modified", AssetsModified());
        // Kept, but asked about each time: the answer is a 304 of a few bytes.
        r.writeHeader("Cache-Control", "no-cache");
        r.writeHeader("Vary", "Accept-Encoding");
        r.writeHeader("X-Content-Type-Options", "nosniff");
        if (gWay.Close)
            r.writeHeader("Connection", "close");
        if (fresh) {
            r.writeHeader("Content-Length", "0");
            r.writeBody(QByteArray());
            return;
        }
        const QByteArray& body = deflate ? it->Deflated : it->Plain;
        if (deflate)
            r.writeHeader("Content-Encoding", "deflate");
        r.writeHeader("Content-Length", QByteArray::number(body.size()));
        r.writeBody(gWay.Head ? QByteArray() : body);
        return;
    }
    SendJson(r, Status::NotFound, WebJson::Error("not found"));
}

void TWebServer::ServeHistory(const QHttpServerRequest& request, QHttpServerResponder& r) {
    const QUrlQuery q = request.query();
    // Browsers and Python encode the ":" and "+" of an ISO time: decode fully.
    auto value = [&q](const char* key) { return q.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    auto has = [&q](const char* key) { return q.hasQueryItem(QLatin1String(key)); };
    auto bad = [&r](const std::string& why) { SendJson(r, Status::BadRequest, WebJson::Error(why)); };
    int64_t to = QDateTime::currentMSecsSinceEpoch();
    if (has("to_ms") ? !ParseMs(value("to_ms"), to) : has("to") && !ParseTime(value("to"), to))
        return bad("to: Unix seconds or an ISO 8601 time (1900 to 9999) expected; to_ms: Unix milliseconds");
    int64_t from = to - kDayMs;
    if (has("from_ms") ? !ParseMs(value("from_ms"), from) : has("from") && !ParseTime(value("from"), from))
        return bad(
            "from: Unix seconds or an ISO 8601 time (1900 to 9999) expected; from_ms: Unix milliseconds");
    if (from >= to)
        return bad("from must lie before to");
    int64_t step = 0;
    if (has("step")) {
        bool ok = false;
        step = value("step").toLongLong(&ok);
        // No step is longer than the span of all times a request may name.
        if (!ok || step < 0 || step > kLatestSeconds - kEarliestSeconds)
            return bad("step: seconds (0 or more) expected");
    }
    if (step > 0 && (to - from) / (step * 1000) > kMaxHistoryPoints)
        return bad("too many steps (more than " + std::to_string(kMaxHistoryPoints) +
                   "); choose a longer step");
    std::vector<std::string> fields;
    if (has("fields"))
        for (const QString& f : value("fields").split(',', Qt::SkipEmptyParts))
            fields.push_back(f.trimmed().toStdString());
    THistoryTable table;
    std::string error;
    if (!mHistory->Read(from, to, fields, step, kMaxHistoryRecords, table, error))
        return bad(error);

    // Written out directly: the columns are bounded by the limits above, and the
    // text is built once, without a document tree beside it.
    QByteArray out;
    out.reserve(static_cast<qsizetype>(256 + table.TimesMs.size() * (15 + 8 * table.Fields.size())));
    out += "{\"from_ms\":" + QByteArray::number(static_cast<qint64>(from));
    out += ",\"to_ms\":" + QByteArray::number(static_cast<qint64>(to));
    out += ",\"step_s\":" + QByteArray::number(static_cast<qint64>(table.StepSeconds));
    out += ",\"count\":" + QByteArray::number(static_cast<qint64>(table.TimesMs.size()));
    if (step == 0) {
        out += ",\"limit\":" + QByteArray::number(static_cast<qint64>(kMaxHistoryRecords));
        out += ",\"more\":";
        out += table.More ? "true" : "false";
        if (table.More) {
            // The rest: the same request from the next record on.
            QUrlQuery next;
            next.addQueryItem(QStringLiteral("from_ms"), QString::number(table.NextMs));
            next.addQueryItem(QStringLiteral("to_ms"), QString::number(to));
            if (has("fields"))
                next.addQueryItem(QStringLiteral("fields"), value("fields"));
            out += ",\"next_from_ms\":" + QByteArray::number(static_cast<qint64>(table.NextMs));
            out += ",\"next\":";
            AppendString(out, "/api/history?" + next.toString(QUrl::FullyEncoded).toStdString());
        }
    }
    out += ",\"time_ms\":[";
    for (size_t i = 0; i < table.TimesMs.size(); ++i) {
        if (i)
            out += ',';
        out += QByteArray::number(static_cast<qint64>(table.TimesMs[i]));
    }
    out += "],\"units\":{";
    for (size_t i = 0; i < table.Fields.size(); ++i) {
        if (i)
            out += ',';
        AppendString(out, table.Fields[i].Name);
        out += ':';
        AppendString(out, table.Fields[i].Unit);
    }
    out += "},\"values\":{";
    for (size_t i = 0; i < table.Fields.size() && i < table.Columns.size(); ++i) {
        if (i)
            out += ',';
        AppendString(out, table.Fields[i].Name);
        out += ":[";
        bool first = true;
        for (double v : table.Columns[i]) {
            if (!first)
                out += ',';
            first = false;
            AppendNumber(out, std::isfinite(v) ? std::round(v * 1000.0) / 1000.0 : v);
        }
        out += ']';
    }
    out += "}}";
    Send(r, Status::Ok, kJson, out);
}

void TWebServer::NewWebSocket() {
    while (mHttp && mHttp->hasPendingWebSocketConnections())
        AddPushClient(mHttp->nextPendingWebSocketConnection().release());
}

void TWebServer::PacketArrived(TShell*, const TLoop* loop) {
    if (!loop)
        return;
    if (!mLastLoop)
        mLastLoop = std::make_unique<TLoop>();
    // Copied into our own object, allocated once and reused, so answers between packets do not
    // depend on the caller's pointer.
    mLastLoop->Assign(loop);
    mLastPacketTick = TRuntime::Clock().TickCount();
    // Must come before CurrentBody, whose key contains the count; otherwise the previous packet's
    // text could be pushed again.
    ++mPackets;
    if (mPush.empty())
        return;
    // Rendered once for all clients, and not at all when nobody is connected.
    const QByteArray frame = WebSocketTextFrame(CurrentBody());
    for (auto& [socket, client] : mPush)
        SendTo(socket, client, frame);
}
