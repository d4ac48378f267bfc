// The MQTT client seam: one connection to one broker, run without blocking the main
// thread, every outcome reported back on the main thread. The platform provides the
// real one (libmosquitto driven from the event loop); tests provide fakes through the
// same factory. The client never reconnects by itself: the owner decides when.
#pragma once

#include "uEvent.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TMqttOptions {
    std::string Host;
    int32_t Port = 1883;
    bool Tls = false;
    std::string CaFile; // empty: the system's certificate authorities
    std::string User;   // empty: no user name and no password are sent
    std::string Password;
    std::string ClientId;
    // The last will: published by the broker when the connection is lost without a
    // clean disconnect. No will when the topic is empty.
    std::string WillTopic;
    std::string WillPayload;
    bool WillRetain = true;
    int32_t KeepAliveSeconds = 60;
    // False keeps the session at the broker across connections (what was subscribed
    // and QoS 1 messages not yet acknowledged).
    bool CleanSession = true;
};

// Why a connection could not be made or was lost.
enum class TMqttFailure : uint8_t {
    Network,   // unreachable, refused, reset, timed out: worth retrying soon
    Refused,   // the broker refused the credentials or the client
    Tls,       // the TLS handshake failed (certificate not trusted, no TLS on that port)
    Protocol,  // the broker broke the protocol or the connection could not be set up
    TakenOver, // another client connected with the same client id and the broker dropped this one
};

class IMqttClient {
public:
    virtual ~IMqttClient() = default;

    // Starts connecting. Returns false (what went wrong in failure, the reason in error)
    // when the attempt failed at once (a refused port on this machine, a missing CA
    // file); else the outcome arrives later through OnConnected or OnConnectionLost.
    virtual bool Connect(const TMqttOptions& options, TMqttFailure& failure, std::string& error) = 0;
    // Sends what is queued and disconnects cleanly (the broker drops the last will).
    // No event follows.
    virtual void Disconnect() = 0;
    // Queues one message; false when not connected or the client refused it.
    virtual bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain) = 0;
    // As Publish, and messageId gets the id OnDelivered reports once the message is
    // through: at QoS 1 when the broker has acknowledged it, at QoS 0 when it is sent.
    virtual bool PublishTracked(const std::string& topic, const std::string& payload, int qos, bool retain,
                                int& messageId) = 0;
    virtual bool Connected() const = 0;
    // Messages handed to Publish that have not yet left (QoS 0) or not yet been
    // acknowledged (QoS 1). A broker that stops reading makes this grow; the owner
    // uses it to stop adding.
    virtual size_t Pending() const = 0;
    // Asks the broker for the messages of a topic (filter); they arrive through
    // OnMessage. False when not connected or the client refused it.
    virtual bool Subscribe(const std::string& topic, int qos) = 0;

    TEvent<IMqttClient*> OnConnected;
    // The attempt failed or the connection was lost; text says why, for the log.
    TEvent<IMqttClient*, TMqttFailure, const std::string&> OnConnectionLost;
    // A message given to PublishTracked is through (its id).
    TEvent<IMqttClient*, int> OnDelivered;
    // A message of a subscribed topic: its topic and payload.
    TEvent<IMqttClient*, const std::string&, const std::string&> OnMessage;

    using TFactory = std::function<std::unique_ptr<IMqttClient>()>;
    // A new client from the installed factory; null when none is installed (a build
    // without an MQTT library).
    static std::unique_ptr<IMqttClient> Create();
    static void SetFactory(TFactory factory);
    static bool HasFactory();
};
