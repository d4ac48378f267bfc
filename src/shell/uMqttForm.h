// What the "MQTT Settings" dialog shows and stores, apart from drawing: the fields
// as the dialog holds them, filled from the settings and stored back after checks.
#pragma once

#include <cstdint>
#include <string>

class TSettings;

struct TMqttForm {
    bool Enabled = false;
    std::string Host;
    int32_t Port = 1883;
    bool Tls = false;
    std::string CaFile;
    std::string User;
    std::string Password;
    std::string ClientId;
    std::string Topic;
    int32_t Interval = 10;
    int32_t Units = 0; // 0 US, 1 metric
    bool Retain = false;
    bool Discovery = true;
    std::string DiscoveryPrefix;
};

TMqttForm FillMqtt(const TSettings& s);
// Stores the form; blanks around the texts are dropped, the port and interval are
// kept in their ranges, and an unknown unit system means US.
void StoreMqtt(const TMqttForm& f, TSettings& s);
// What an empty topic, client id and prefix stand for (the dialog's grey hints).
std::string MqttDefaultTopic(const TSettings& s);
std::string MqttDefaultClientId(const TSettings& s);

constexpr int32_t kMqttLongestInterval = 86400;
