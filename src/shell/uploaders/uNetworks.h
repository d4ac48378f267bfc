// The weather networks the shell runs beside Weather Underground (which the shell
// owns itself), each behind IUploader. A new network is one file defining its
// class and a Make... function, plus one line in uNetworks.cpp.
#pragma once

#include "uUploader.h"

#include <memory>
#include <vector>

class TSettings;

std::unique_ptr<IUploader> MakePwsWeather(TSettings& settings);
std::unique_ptr<IUploader> MakeAwekas(TSettings& settings);
std::unique_ptr<IUploader> MakeWindy(TSettings& settings);
std::unique_ptr<IUploader> MakeOpenWeatherMap(TSettings& settings);
std::unique_ptr<IUploader> MakeWeatherCloud(TSettings& settings);
std::unique_ptr<IUploader> MakeWowBe(TSettings& settings);
std::unique_ptr<IUploader> MakeCustomPush(TSettings& settings);

// Every one of them, in the order the window and the web page list their lamps.
std::vector<std::unique_ptr<IUploader>> MakeNetworks(TSettings& settings);
