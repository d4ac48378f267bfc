// The weather networks' lamps in /api/current: one member per network that is on,
// beside the fixed lamps, named by the network's key.
#include "uWebJson.h"

#include <QJsonObject>
#include <gtest/gtest.h>

TEST(WebNetworkLamps, EachNetworkThatIsOnHasItsLamp) {
    TWebSnapshot snap;
    snap.ConnectionLamp = TLampColor::Lime;
    snap.NetworkLamps = {
        {"wunderground", TLampColor::Lime}, {"pwsweather", TLampColor::Red}, {"windy", TLampColor::Green}};
    const QJsonObject lamps = WebJson::Current(snap).value("lamps").toObject();
    EXPECT_EQ(lamps.value("connection").toString(), "lime");
    EXPECT_EQ(lamps.value("wunderground").toString(), "lime");
    EXPECT_EQ(lamps.value("pwsweather").toString(), "red");
    EXPECT_EQ(lamps.value("windy").toString(), "green");
    EXPECT_FALSE(lamps.contains("awekas")); // off: no lamp
    EXPECT_EQ(lamps.size(), 7);
}
