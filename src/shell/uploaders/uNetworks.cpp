#include "uNetworks.h"

std::vector<std::unique_ptr<IUploader>> MakeNetworks(TSettings& settings) {
    std::vector<std::unique_ptr<IUploader>> out;
    out.push_back(MakePwsWeather(settings));
    out.push_back(MakeAwekas(settings));
    out.push_back(MakeWindy(settings));
    out.push_back(MakeOpenWeatherMap(settings));
    out.push_back(MakeWeatherCloud(settings));
    out.push_back(MakeWowBe(settings));
    out.push_back(MakeCustomPush(settings));
    return out;
}
