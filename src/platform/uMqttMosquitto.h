// The MQTT client over libmosquitto, driven from Qt's event loop rather than a thread
// of its own: the socket is watched with QSocketNotifier (reading always, writing
// while libmosquitto has something to send), and its housekeeping (keep-alive pings,
// the broker's silence) runs on the shared timer. So every outcome reaches the owner
// on the main thread, after libmosquitto has returned, never from inside it.
// A broker given by name is looked up first on Qt's resolver thread: libmosquitto
// looks names up inside its connect call, which would hold the event loop (and the
// console's packets) for as long as a dead name server or a missing ".local" name
// takes to fail. Only a name that resolves is handed on (the resolver has just
// answered for it, so its second lookup is quick), and by name, so that libmosquitto
// still tries each address and a TLS broker's certificate is checked against it.
#pragma once

#include "uMqttClient.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;
class QObject;
class QSocketNotifier;
struct TSharedTimerListener;

class TMqttMosquitto : public IMqttClient {
public:
    // How often the housekeeping runs; well inside the keep-alive interval.
    static constexpr uint32_t kHousekeepingMs = 5000;
    // The longest a clean disconnect waits for what is queued to leave.
    static constexpr int kFlushMs = 1000;

    TMqttMosquitto();
    ~TMqttMosquitto() override;
    TMqttMosquitto(const TMqttMosquitto&) = delete;
    TMqttMosquitto& operator=(const TMqttMosquitto&) = delete;

    bool Connect(const TMqttOptions& options, TMqttFailure& failure, std::string& error) override;
    void Disconnect() override;
    bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain) override;
    bool Connected() const override { return mConnected; }
    size_t Pending() const override { return mPending; }
    bool Subscribe(const std::string& topic, int qos) override;
    bool PublishTracked(const std::string& topic, const std::string& payload, int qos, bool retain,
                        int& messageId) override;

    // Makes IMqttClient::Create build this client.
    static void InstallFactory();

private:
    static void OnConnectCb(mosquitto*, void* self, int rc, int flags, const mosquitto_property* props);
    static void OnDisconnectCb(mosquitto*, void* self, int rc, const mosquitto_property* props);
    static void OnMessageCb(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublishCb(mosquitto*, void* self, int mid);
    static void OnLogCb(mosquitto*, void* self, int level, const char* text);

    void Readable();
    void Writable();
    void Housekeeping(void* sender);
    // Acts on what a libmosquitto call returned and what its callbacks noted.
    void AfterLoop(int rc);
    // The connect itself, once the broker's name is known to resolve.
    bool ConnectNow(const TMqttOptions& options, TMqttFailure& failure, std::string& error);
    void Teardown();
    // The TLS handshake's connection was refused or closed; why.
    bool HandshakeCutOff(std::string& why) const;
    void UpdateWriteWatch();
    std::string Describe(int rc, TMqttFailure& failure) const;

    // While the broker's name is looked up: the context of the answer, whose end
    // (Teardown) drops an answer still to come.
    std::unique_ptr<QObject> mLookup;
    mosquitto* mMosq = nullptr;
    std::unique_ptr<QSocketNotifier> mReadWatch;
    std::unique_ptr<QSocketNotifier> mWriteWatch;
    TSharedTimerListener* mHousekeeping = nullptr;
    bool mConnected = false;
    size_t mPending = 0;
    // Noted by the callbacks, acted on after the call returns.
    int mConnackRc = -1;
    bool mLost = false;
    std::string mLastError; // libmosquitto's last error line (the TLS library's reason)
    // Why the broker's certificate failed the check, in the TLS library's words (or
    // "certificate name mismatch"): the generic handshake failure says nothing of it.
    std::string mCertificateFault;
    int mDisconnectReason = 0; // the broker's reason code for closing (MQTT 5)
    // Set once a broker refused MQTT 5: this client speaks 3.1.1 from then on.
    bool mV311 = false;
    TMqttOptions mOptions; // of the attempt under way, for the 3.1.1 retry
    // Messages of subscribed topics, noted in libmosquitto's callback.
    std::deque<std::pair<std::string, std::string>> mMessages;
    // Ids of messages that went through, noted in libmosquitto's callback.
    std::vector<int> mDelivered;
};
