#include "emulator/scenario.h"

#include <gtest/gtest.h>

namespace wmx::emu {
namespace {

TEST(ScenarioTest, FileSetsEverySectionOverTheDefaults) {
  std::string error;
  auto s = parseScenario(R"(
# two networks, one subscription listing a partner
[modem]
modems = 2
personality = cdrom
firmware = 1.9.1.3
mac = 02:00:00:00:00:10
radio = off
[network home]
nsp_id = 00:00:01
name = Home
bsid = 000001000001
rssi = -70
cinr = -3
[network roam]
nsp_id = 000002
name =
in_range = no
[subscription main]
home_nsp = 000001
name = Home
nsps = 00:00:02 Partner, 000003
[timing]
scan = 5
dsx = 7
[faults]
association = 4
dsx_start = withhold
connect_complete = withhold
transfer = stall out
[store]
iv = 000102030405060708090a0b0c0d0e0f
tree = raw:/tmp/plain.xml
cert_crt1 = none
cert_large = /tmp/large.pem
upload_piece = 512
fault = late=90000 block-end
[data]
netns = lab
address = 198.19.1.1/24
)",
                         &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->modems, 2);
  EXPECT_EQ(s->usb.start, Personality::kCdrom);
  EXPECT_EQ(s->identity.firmware, (std::array<uint8_t, 4>{1, 9, 1, 3}));
  EXPECT_EQ(s->identity.mac[5], 0x10);
  EXPECT_FALSE(s->identity.radio_on);
  ASSERT_EQ(s->networks.size(), 2u);
  EXPECT_EQ(s->networks[0].rssi, -70);
  EXPECT_EQ(s->networks[0].cinr, -3);
  EXPECT_EQ(s->networks[1].name, "");
  EXPECT_FALSE(s->networks[1].in_range);
  ASSERT_EQ(s->subscriptions.size(), 1u);
  ASSERT_EQ(s->subscriptions[0].nsps.size(), 2u);
  EXPECT_EQ(s->subscriptions[0].nsps[0].name, "Partner");
  EXPECT_EQ(s->subscriptions[0].nsps[1].id, (NspId{0, 0, 3}));
  EXPECT_EQ(s->timings.scan.count(), 5);
  EXPECT_EQ(s->timings.dsx.count(), 7);
  EXPECT_EQ(s->faults.association_status, 4);
  EXPECT_TRUE(s->faults.withhold_dsx_start);
  EXPECT_TRUE(s->faults.withhold_connect_complete);
  EXPECT_EQ(s->faults.transfer.size(), 1u);
  EXPECT_EQ(s->store.iv[15], 0x0f);
  EXPECT_EQ(s->store.images.at(0x0100), (StoreSource{StoreSource::Kind::kRaw, "/tmp/plain.xml"}));
  EXPECT_EQ(s->store.images.at(0x0103).kind, StoreSource::Kind::kNone);
  EXPECT_EQ(s->store.images.at(0x0106),
            (StoreSource{StoreSource::Kind::kContent, "/tmp/large.pem"}));
  EXPECT_EQ(s->store.upload_piece, 512u);
  EXPECT_EQ(s->store.faults.size(), 1u);
  EXPECT_EQ(s->data.netns, "lab");
}

TEST(ScenarioTest, MistakesNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"[modem]\nfirmware = 1.9.1\n", "line 2"},
      {"[network a]\nrssi = -200\n", "line 2"},
      {"[wrong]\n", "line 1"},
      {"[timing]\nscan = soon\n", "line 2"},
      {"[data]\naddress = 10.0.0.1/24\n", "198.18.0.0/15"},
      {"[faults]\ntransfer = explode\n", "line 2"},
      {"[store]\niv = 0011\n", "line 2"},
      {"[store]\n\nfault = sometimes chunk\n", "line 3"},
      {"[store]\npcap_log = raw:/x\n", "line 2"},
      {"\n\nkey = value\n", "line 3"},
  };
  for (const auto& [text, want] : cases) {
    std::string error;
    EXPECT_FALSE(parseScenario(text, &error)) << text;
    EXPECT_NE(error.find(want), std::string::npos) << text << " -> " << error;
  }
}

TEST(ScenarioTest, DefaultHasAHomeNetworkInRange) {
  Scenario s = defaultScenario();
  ASSERT_EQ(s.networks.size(), 1u);
  EXPECT_TRUE(s.networks[0].in_range);
  ASSERT_EQ(s.subscriptions.size(), 1u);
  EXPECT_EQ(s.subscriptions[0].home_nsp, s.networks[0].nsp_id);
  EXPECT_EQ(s.usb.start, Personality::kNetwork);
}

TEST(ScenarioTest, ShippedLabScenarioReads) {
  std::string error;
  auto s = loadScenario(WMX_EMU_SCENARIO_DIR "/lab.scenario", &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->networks.size(), 4u);
  EXPECT_EQ(s->data.netns, "wmxemu-lab");
}

}  // namespace
}  // namespace wmx::emu
