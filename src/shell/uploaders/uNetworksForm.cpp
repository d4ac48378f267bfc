#include "uNetworksForm.h"

#include "uSettingRanges.h"
#include "uSettings.h"
#include "uStrUtils.h"

#include <algorithm>

namespace {
using K = TNetworkFieldKind;
using S = TSettings;

// The methods the settings accept, less the empty one (which the page does not offer).
std::vector<std::string> MethodChoices() {
    std::vector<std::string> methods = SettingWords("Networks", "CustomMethod");
    std::erase(methods, std::string());
    return methods;
}
} // namespace

const std::vector<TNetworkPage>& NetworkPages() {
    static const std::vector<TNetworkPage> pages = {
        {"PWSweather",
         "Station ID and API key from pwsweather.com. Sends at the interval chosen (or each archive "
         "record) and, after an outage, the records it missed.",
         {{"chkPwsEnabled", "Send weather data to PWSweather", K::Check, &S::PwsEnabled},
          {"edPwsId", "Station ID", K::Text, &S::PwsId},
          {"edPwsPassword", "API key", K::Secret, &S::PwsPassword},
          {"spnPwsInterval", "Send every", K::Minutes, &S::PwsInterval, 0, 60, true},
          {"chkPwsCatchUp", "Send the records missed during an outage", K::Check, &S::PwsCatchUp}}},
        {"AWEKAS",
         "AWEKAS user name and password (sent as its MD5 digest). At most every 5 minutes "
         "(AWEKAS+ members: every minute).",
         {{"chkAwekasEnabled", "Send weather data to AWEKAS", K::Check, &S::AwekasEnabled},
          {"edAwekasUser", "User name", K::Text, &S::AwekasUser},
          {"edAwekasPassword", "Password", K::Secret, &S::AwekasPassword},
          {"spnAwekasInterval", "Send every", K::Minutes, &S::AwekasInterval, 1, 60},
          {"chkAwekasLocalTime", "Date and time in the station's local time (off: UTC)", K::Check,
           &S::AwekasLocalTime},
          {"cboAwekasLanguage",
           "Language",
           K::Choice,
           &S::AwekasLanguage,
           0,
           0,
           false,
           {"en", "de", "it", "fr", "nl"}}}},
        {"Windy",
         "Station ID and station password from the My Stations page of stations.windy.com (not the "
         "account's API key). At most every 5 minutes.",
         {{"chkWindyEnabled", "Send weather data to Windy", K::Check, &S::WindyEnabled},
          {"edWindyStationId", "Station ID", K::Text, &S::WindyStationId},
          {"edWindyPassword", "Station password", K::Secret, &S::WindyPassword},
          {"spnWindyInterval", "Send every", K::Minutes, &S::WindyInterval, 5, 60},
          {"chkWindyPrecipToday", "Send the rain since midnight (off: the past hour)", K::Check,
           &S::WindyPrecipToday}}},
        {"OpenWeatherMap",
         "The station's ID as the weather stations API gave it at registration, and the account's API "
         "key. Sends at the interval chosen and, after an outage, the records it missed.",
         {{"chkOwmEnabled", "Send weather data to OpenWeatherMap", K::Check, &S::OwmEnabled},
          {"edOwmStationId", "Station ID", K::Text, &S::OwmStationId},
          {"edOwmApiKey", "API key", K::Secret, &S::OwmApiKey},
          {"spnOwmInterval", "Send every", K::Minutes, &S::OwmInterval, 0, 60, true},
          {"chkOwmCatchUp", "Send the records missed during an outage", K::Check, &S::OwmCatchUp}}},
        {"WeatherCloud",
         "WeatherCloud ID and key of the device. Every 10 minutes on a free account.",
         {{"chkWcloudEnabled", "Send weather data to WeatherCloud", K::Check, &S::WcloudEnabled},
          {"edWcloudId", "WeatherCloud ID", K::Text, &S::WcloudId},
          {"edWcloudKey", "Key", K::Secret, &S::WcloudKey},
          {"spnWcloudInterval", "Send every", K::Minutes, &S::WcloudInterval, 1, 60}}},
        {"WOW-BE",
         "Site ID (the station's UUID) and the authentication key chosen when the station was registered "
         "on wow.meteo.be. At most every 5 minutes.",
         {{"chkWowBeEnabled", "Send weather data to WOW-BE", K::Check, &S::WowBeEnabled},
          {"edWowBeSiteId", "Site ID", K::Text, &S::WowBeSiteId},
          {"edWowBeAuthKey", "Authentication key", K::Secret, &S::WowBeAuthKey},
          {"spnWowBeInterval", "Send every", K::Minutes, &S::WowBeInterval, 5, 60}}},
        {"Custom",
         "Any HTTP address: fields in braces such as {temp_out_c}, {wind_gust_mph} or {time_utc_iso} "
         "(the web API's names) are filled in, encoded for where they stand; {secret} is the secret below.",
         {{"chkCustomEnabled", "Send weather data to this address", K::Check, &S::CustomEnabled},
          {"edCustomUrl",
           "Address",
           K::Text,
           &S::CustomUrl,
           0,
           0,
           false,
           {},
           "http://host/path?t={temp_out_c}"},
          {"cboCustomMethod", "Method", K::Choice, &S::CustomMethod, 0, 0, false, MethodChoices()},
          {"edCustomBody", "Body", K::Text, &S::CustomBody, 0, 0, false, {}, "{\"t\":{temp_out_c}}"},
          {"edCustomContentType", "Content type", K::Text, &S::CustomContentType},
          {"edCustomSecretKey", "Secret", K::Secret, &S::CustomSecretKey},
          {"spnCustomInterval", "Send every", K::Minutes, &S::CustomInterval, 0, 1440, true}}},
    };
    return pages;
}

TNetworksForm FillNetworks(const TSettings& s) {
    TNetworksForm f;
    for (const TNetworkPage& page : NetworkPages()) {
        for (const TNetworkField& field : page.Fields)
            std::visit([&](auto member) { f[field.Name] = s.*member; }, field.Member);
    }
    return f;
}

void StoreNetworks(const TNetworksForm& f, TSettings& s) {
    for (const TNetworkPage& page : NetworkPages()) {
        for (const TNetworkField& field : page.Fields) {
            const auto it = f.find(field.Name);
            if (it == f.end())
                continue;
            if (auto member = std::get_if<bool TSettings::*>(&field.Member)) {
                if (auto v = std::get_if<bool>(&it->second))
                    s.** member = *v;
            } else if (auto member = std::get_if<int32_t TSettings::*>(&field.Member)) {
                if (auto v = std::get_if<int32_t>(&it->second))
                    s.** member = std::clamp(*v, field.Min, field.Max);
            } else if (auto member = std::get_if<std::string TSettings::*>(&field.Member)) {
                const auto v = std::get_if<std::string>(&it->second);
                if (!v)
                    continue;
                if (field.Kind == K::Choice) {
                    if (std::find(field.Choices.begin(), field.Choices.end(), *v) != field.Choices.end())
                        s.** member = *v;
                } else {
                    // A secret may well begin or end with a blank.
                    s.** member = field.Kind == K::Secret ? *v : TrimStr(*v);
                }
            }
        }
    }
}
