// Settings held once for many engines: a change made through one engine's published property
// reaches that engine alone, whatever property it is.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "link/KRTComms.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro {
namespace {

// One property as a pair of callables, so that the same steps run on numbers, flags, texts and
// maps. `changed` must be false for an untouched engine, because the test also uses it to show
// that the other engines kept their value.
struct SharedProperty {
  const char* name;
  std::function<void(TKRTComms&)> change;            // to a value other than the default
  std::function<bool(const TKRTComms&)> changed;     // reads the changed value
};

// A property needs a row here to be covered. The value must differ from the default, or the check
// that engine b is unchanged fails: Nyugtat_is_jelezze is therefore switched off, while the other
// flags are switched on.
const SharedProperty kProperties[] = {
    {"Baud", [](TKRTComms& e) { e.SetBaud(9600); }, [](const TKRTComms& e) { return e.Baud() == 9600; }},
    {"PufferSize", [](TKRTComms& e) { e.SetPufferSize(7); },
     [](const TKRTComms& e) { return e.PufferSize() == 7; }},
    {"Max_tries_send", [](TKRTComms& e) { e.SetMax_tries_send(5); },
     [](const TKRTComms& e) { return e.Max_tries_send() == 5; }},
    {"PollTimerInterval", [](TKRTComms& e) { e.SetPollTimerInterval(300); },
     [](const TKRTComms& e) { return e.PollTimerInterval() == 300; }},
    {"Pollingolo", [](TKRTComms& e) { e.SetPollingolo(true); },
     [](const TKRTComms& e) { return e.Pollingolo(); }},
    {"AutoAnswer", [](TKRTComms& e) { e.SetAutoAnswer(true); },
     [](const TKRTComms& e) { return e.AutoAnswer(); }},
    {"VDN_to_KRT", [](TKRTComms& e) { e.SetVDN_to_KRT(true); },
     [](const TKRTComms& e) { return e.VDN_to_KRT(); }},
    {"Nyugtat_is_jelezze", [](TKRTComms& e) { e.SetNyugtat_is_jelezze(false); },
     [](const TKRTComms& e) { return !e.Nyugtat_is_jelezze(); }},
    {"Can_address_everyone", [](TKRTComms& e) { e.SetCan_address_everyone(true); },
     [](const TKRTComms& e) { return e.Can_address_everyone(); }},
    {"Enable_ASYER", [](TKRTComms& e) { e.SetEnable_ASYER(true); },
     [](const TKRTComms& e) { return e.Enable_ASYER(); }},
    {"Safe_send", [](TKRTComms& e) { e.SetSafe_send(true); },
     [](const TKRTComms& e) { return e.Safe_send(); }},
    {"FindClientsByKRTWAddr", [](TKRTComms& e) { e.SetFindClientsByKRTWAddr(true); },
     [](const TKRTComms& e) { return e.FindClientsByKRTWAddr(); }},
    {"NotifyClientsOnConnect", [](TKRTComms& e) { e.SetNotifyClientsOnConnect(true); },
     [](const TKRTComms& e) { return e.NotifyClientsOnConnect(); }},
    {"NotifyClientsOnLog", [](TKRTComms& e) { e.SetNotifyClientsOnLog(true); },
     [](const TKRTComms& e) { return e.NotifyClientsOnLog(); }},
    {"LogRawBytes", [](TKRTComms& e) { e.SetLogRawBytes(true); },
     [](const TKRTComms& e) { return e.LogRawBytes(); }},
    {"PollCmd", [](TKRTComms& e) { e.SetPollCmd("p"); },
     [](const TKRTComms& e) { return e.PollCmd() == "p"; }},
    {"PollAns", [](TKRTComms& e) { e.SetPollAns("q"); },
     [](const TKRTComms& e) { return e.PollAns() == "q"; }},
    {"AutoAnswerCmd", [](TKRTComms& e) { e.SetAutoAnswerCmd("r"); },
     [](const TKRTComms& e) { return e.AutoAnswerCmd() == "r"; }},
    {"AutoAnswerAns", [](TKRTComms& e) { e.SetAutoAnswerAns("s"); },
     [](const TKRTComms& e) { return e.AutoAnswerAns() == "s"; }},
    {"Description", [](TKRTComms& e) { e.SetDescription("ABC"); },
     [](const TKRTComms& e) { return e.Description() == "ABC"; }},
    {"SerialPorts", [](TKRTComms& e) { e.SetSerialPorts({{3, "/dev/x"}}); },
     [](const TKRTComms& e) { return e.SerialPorts() == std::map<int, std::string>{{3, "/dev/x"}}; }},
    {"SerialDevice", [](TKRTComms& e) { e.SetSerialDevice("/dev/y"); },
     [](const TKRTComms& e) { return e.SerialDevice() == "/dev/y"; }},
};

TEST(SharedSettingsTest, AChangeReachesOnlyTheEngineItWasMadeThrough) {
  SimPlatform platform;
  for (const SharedProperty& p : kProperties) {
    SCOPED_TRACE(p.name);
    // New engines for each property: one that had already taken its own copy would fail the
    // sharing check below.
    TKRTComms a(platform);
    TKRTComms b(platform);
    TKRTComms c(platform);
    // Without this starting point the later loss of sharing would prove nothing.
    ASSERT_TRUE(a.SharesSettingsWith(b));
    p.change(a);
    EXPECT_TRUE(p.changed(a));
    EXPECT_FALSE(p.changed(b));
    // The engine that was written to leaves the common settings; the two that were not touched go
    // on sharing them.
    EXPECT_FALSE(a.SharesSettingsWith(b));
    EXPECT_TRUE(b.SharesSettingsWith(c));
    // A second change keeps the copy the first one made; the others stay as they were.
    p.change(b);
    EXPECT_TRUE(p.changed(b));
    // Engine c has never been written to. It would show b's new value if b had changed the common
    // settings in place instead of copying them first.
    EXPECT_FALSE(p.changed(c));
  }
}

// Both engines are new, so the values read from b equal those a already has. A setter must
// therefore compare before it copies; a text, a number and a flag are tried.
TEST(SharedSettingsTest, SettingAValueItAlreadyHasTakesNoCopy) {
  SimPlatform platform;
  TKRTComms a(platform);
  TKRTComms b(platform);
  a.SetPollCmd(b.PollCmd());
  a.SetPufferSize(b.PufferSize());
  a.SetNyugtat_is_jelezze(b.Nyugtat_is_jelezze());
  // A copy taken by any of the three setters would end the sharing, so one check at the end covers
  // them all.
  EXPECT_TRUE(a.SharesSettingsWith(b));
}

}  // namespace
}  // namespace kalvoro
