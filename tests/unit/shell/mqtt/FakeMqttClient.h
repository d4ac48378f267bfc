// An MQTT client that records what it is asked to do; the test plays the broker.
#pragma once

#include "uMqttClient.h"

#include <cstdint>
#include <string>
#include <vector>

struct TPublished {
    std::string Topic;
    std::string Payload;
    int Qos;
    bool Retain;
};

class TFakeMqttClient : public IMqttClient {
public:
    bool Connect(const TMqttOptions& options, TMqttFailure& failure, std::string& error) override {
        ++Connects;
        Options = options;
        if (!StartError.empty()) {
            failure = TMqttFailure::Network;
            error = StartError;
            return false;
        }
        Attempting = true;
        return true;
    }
    void Disconnect() override {
        ++Disconnects;
        Unacked.clear();
        Attempting = false;
        IsConnected = false;
    }
    bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain) override {
        if (!IsConnected)
            return false;
        Sent.push_back({topic, payload, qos, retain});
        return true;
    }
    bool PublishTracked(const std::string& topic, const std::string& payload, int qos, bool retain,
                        int& messageId) override {
        if (!Publish(topic, payload, qos, retain))
            return false;
        messageId = ++LastId;
        Unacked.push_back(messageId);
        return true;
    }
    bool Connected() const override { return IsConnected; }
    size_t Pending() const override { return PendingCount; }
    bool Subscribe(const std::string& topic, int) override {
        if (!IsConnected)
            return false;
        Subscriptions.push_back(topic);
        return true;
    }

    // The broker's side.
    void Accept() {
        Attempting = false;
        IsConnected = true;
        OnConnected(this);
    }
    void Lose(TMqttFailure failure, const std::string& text) {
        Unacked.clear();
        Attempting = false;
        IsConnected = false;
        OnConnectionLost(this, failure, text);
    }

    // The broker acknowledges the oldest count tracked messages.
    void Acknowledge(size_t count = SIZE_MAX) {
        while (count-- > 0 && !Unacked.empty()) {
            const int id = Unacked.front();
            Unacked.erase(Unacked.begin());
            OnDelivered(this, id);
        }
    }
    // The broker hands on a message of a subscribed topic.
    void Deliver(const std::string& topic, const std::string& payload) { OnMessage(this, topic, payload); }

    std::vector<TPublished> On(const std::string& topic) const {
        std::vector<TPublished> out;
        for (const TPublished& p : Sent)
            if (p.Topic == topic)
                out.push_back(p);
        return out;
    }

    TMqttOptions Options;
    std::string StartError;
    bool Attempting = false;
    bool IsConnected = false;
    int Connects = 0;
    int Disconnects = 0;
    size_t PendingCount = 0;
    std::vector<TPublished> Sent;
    std::vector<std::string> Subscriptions;
    int LastId = 0;
    std::vector<int> Unacked;
};

// The value of a member of a flat JSON object as its text ("null", "68.2", "\"text\"");
// empty when the member is missing.
inline std::string JsonMember(const std::string& json, const std::string& key) {
    const std::string pattern = "\"" + key + "\":";
    const size_t at = json.find(pattern);
    if (at == std::string::npos)
        return std::string();
    size_t from = at + pattern.size();
    size_t to = from;
    if (json[from] == '"') {
        to = from + 1;
        while (to < json.size() && json[to] != '"')
            to += json[to] == '\\' ? 2 : 1;
        return json.substr(from, to + 1 - from);
    }
    while (to < json.size() && json[to] != ',' && json[to] != '}')
        ++to;
    return json.substr(from, to - from);
}
