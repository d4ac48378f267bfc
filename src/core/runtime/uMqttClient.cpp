#include "uMqttClient.h"

namespace {
IMqttClient::TFactory& Factory() {
    static IMqttClient::TFactory factory;
    return factory;
}
} // namespace

std::unique_ptr<IMqttClient> IMqttClient::Create() {
    return Factory() ? Factory()() : nullptr;
}

void IMqttClient::SetFactory(TFactory factory) {
    Factory() = std::move(factory);
}

bool IMqttClient::HasFactory() {
    return static_cast<bool>(Factory());
}
