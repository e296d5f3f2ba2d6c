#include "service/eap/eap.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "protocol/oid/records.h"
#include "service/core/wmdev.h"

namespace wmx::svc {
namespace {

namespace oid = protocol::oid;

// A device with a Config.ini of its own; every PKM item the module sends is recorded.
class EapModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/wmx-eap-XXXXXX";
    dir_ = ::mkdtemp(dir);
    ini_ = dir_ + "/Config.ini";
    device_ = StWMDev::create(nullptr);
    EapOps ops;
    ops.configIniPath = [this] { return ini_; };
    ops.authModeChange = [this](StWMDev&, int use_pkm) {
      sent_.push_back(use_pkm);
      return 0;
    };
    EAP_Init(*device_, ops);
    device_->openCount = 1;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void set(const char* key, const char* value) {
    ASSERT_TRUE(platform::ini::writePrivateProfileString("WIMAX_VALUE", key, value, ini_));
  }

  std::string dir_;
  std::string ini_;
  std::shared_ptr<StWMDev> device_;
  std::vector<int> sent_;
};

TEST_F(EapModuleTest, RefreshReadsTheKeysAndTellsTheModemAboutPkm) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;
    int use_pkm;
    int type;
    int do_release;
    int sent;
  };
  const Case cases[] = {
      // Without the keys: the modem authenticates without host EAP.
      {"defaults", {}, 0, kEapTypeUnknown, 1, 0},
      {"PKM with TTLS-MSCHAPv2",
       {{"UsePKM", "1"}, {"PKMType", "5"}, {"DoIPRelease", "0"}},
       1,
       kEapTypeTtlsMschapv2,
       0,
       1},
      {"AKA", {{"UsePKM", "2"}, {"PKMType", "1"}, {"DoIPRelease", "1"}}, 2, kEapTypeAka, 1, 1},
      {"an unknown type", {{"UsePKM", "0"}, {"PKMType", "9"}}, 0, kEapTypeUnknown, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ini_);
    for (const auto& [key, value] : c.keys) set(key, value);
    sent_.clear();
    ASSERT_EQ(EAP_RefreshEAPConfig(*device_), 0);
    EapConfig config = EAP_Config(*device_);
    EXPECT_EQ(config.nUsePKM, c.use_pkm);
    EXPECT_EQ(config.eapType, c.type);
    EXPECT_EQ(config.doIPRelease, c.do_release);
    EXPECT_EQ(sent_, std::vector<int>{c.sent});
  }
}

TEST_F(EapModuleTest, NoPkmItemForADeviceNobodyOpened) {
  device_->openCount = 0;
  EXPECT_EQ(EAP_CheckUsePKM(*device_), -1);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(EapModuleTest, AOneTimeTlsConnectIsTakenOnce) {
  set("PKMType", "5");
  ASSERT_EQ(EAP_RefreshEAPConfig(*device_), 0);
  EXPECT_EQ(device_->cr801ConnectMode, 1);
  EXPECT_EQ(EAP_InitParameter(*device_), 0);
  EXPECT_EQ(EAP_Config(*device_).eapType, kEapTypeTtlsMschapv2);

  device_->cr801ConnectMode = 0;
  sent_.clear();
  EXPECT_EQ(EAP_InitParameter(*device_), 0);
  EXPECT_EQ(EAP_Config(*device_).eapType, kEapTypeTls);
  EXPECT_EQ(device_->cr801ConnectMode, 1);
  EXPECT_EQ(sent_, std::vector<int>{0});
}

TEST_F(EapModuleTest, ASubscriptionNotYetActivatedTurnsTlsOnWithTheMac) {
  oid::DeviceInformation info;
  info.mac = {0x00, 0x1e, 0x31, 0xab, 0x0c, 0x0d};
  device_->pStDevInform = oid::encodeDeviceInformation(info);
  std::vector<uint8_t> entry(273, 0);
  ASSERT_EQ(EAP_RefreshEAPConfigFromSubscription(*device_, entry), 0);
  EapConfig config = EAP_Config(*device_);
  EXPECT_EQ(config.nUsePKM, 1);
  EXPECT_EQ(config.eapType, kEapTypeTls);
  EXPECT_EQ(config.anonymousId, "{sm=1}001E31AB0C0D");
  EXPECT_TRUE(EAP_IdentityConfigured(*device_));

  // An activated subscription leaves the configuration to the management tree.
  entry[264] = 1;
  EXPECT_EQ(EAP_RefreshEAPConfigFromSubscription(*device_, entry), 0);
  EXPECT_EQ(EAP_Config(*device_).anonymousId, "{sm=1}001E31AB0C0D");
  EXPECT_EQ(EAP_RefreshEAPConfigFromSubscription(*device_, std::vector<uint8_t>(272)), -1);
}

}  // namespace
}  // namespace wmx::svc
