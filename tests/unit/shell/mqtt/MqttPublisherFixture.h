// The MQTT publisher's test fixture: a fake owner and a fake client in virtual time.
#pragma once

#include "../files/ShellFakes.h"
#include "FakeMqttClient.h"
#include "uArchiveSeed.h"
#include "uIniFile.h"
#include "uLoop2.h"
#include "uMqttMessages.h"
#include "uMqttPublisher.h"

#include <algorithm>

using namespace shellfakes;

namespace mqtt_publisher_test {

inline const std::string kBase = "brevio/kxyz12";
inline const std::string kState = kBase + "/state";
inline const std::string kAvailability = kBase + "/availability";

inline std::string ConfigTopic(const std::string& field, const std::string& component = "sensor") {
    return "homeassistant/" + component + "/brevio_kxyz12/" + field + "/config";
}

} // namespace mqtt_publisher_test

using namespace mqtt_publisher_test;

class MqttPublisherTest : public ShellFilesTest {
protected:
    MqttPublisherTest() {
        settings.MqttEnabled = true;
        settings.WunderId = "KXYZ12";
        settings.MqttInterval = 0;
        host.Receive(SampleLoop());
        host.Stats = SampleStats();
    }

    TFakeMqttClient& Client() { return *made; }

    // A packet every stepMs for totalMs; the elapsed ms of each state message sent.
    std::vector<uint32_t> Stream(uint32_t stepMs, uint32_t totalMs) {
        std::vector<uint32_t> sentAt;
        const uint64_t begin = clock.Elapsed();
        for (uint32_t t = stepMs; t <= totalMs; t += stepMs) {
            clock.Advance(stepMs);
            const size_t before = Client().On(kState).size();
            publisher.LoopReceived(*host.Cur);
            if (Client().On(kState).size() > before)
                sentAt.push_back(static_cast<uint32_t>(clock.Elapsed() - begin));
        }
        return sentAt;
    }

    void StartConnected() {
        publisher.Start();
        Client().Accept();
    }

    TFakeMqttClient* made = nullptr;
    TMqttPublisher publisher{host, settings, [this] {
                                 auto c = std::make_unique<TFakeMqttClient>();
                                 made = c.get();
                                 return c;
                             }};
};
