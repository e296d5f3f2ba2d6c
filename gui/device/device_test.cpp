// CDevice's lifecycle, radio and lists, its status thread under simulated time, its
// configuration values, the firmware-update report and the connection timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "gui/device/cm_time.h"
#include "gui/device/device_test_fixture.h"
#include "platform/ini/ini.h"

namespace wmx::gui::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls `done` in real time with a generous bound: the threads under test move only when the
// simulated clock does.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

class Lifecycle : public DeviceFixture {
 protected:
  size_t indexOf(const std::string& name) {
    std::lock_guard guard(sdk.mutex);
    auto it = std::find(sdk.calls.begin(), sdk.calls.end(), name);
    return static_cast<size_t>(it - sdk.calls.begin());
  }
};

TEST_F(Lifecycle, RefusedOpenCountsAndTeardownAtTheLastClose) {
  openDevice();
  EXPECT_EQ(device->Open(0, 1, 0), -1);
  EXPECT_TRUE(log.contains("[CDevice::Open] deviceindex < 1"));
  EXPECT_EQ(device->RefCount(), 1);
  EXPECT_EQ(device->Open(1, 1, 0), 2);
  EXPECT_EQ(sdk.callCount("WiMaxDeviceOpen"), 1);

  EXPECT_EQ(device->Close(1), 1);
  EXPECT_EQ(sdk.callCount("WiMaxDeviceClose"), 0);
  EXPECT_TRUE(device->IsValid());

  EXPECT_EQ(device->Close(1), 0);
  EXPECT_EQ(sdk.callCount("WiMaxDeviceClose"), 1);
  EXPECT_EQ(sdk.callCount("ZAPI_WiMaxDeviceClose"), 1);
  EXPECT_EQ(sdk.callCount("ZAPI_WiMaxCloseHandle"), 1);
  EXPECT_FALSE(device->IsActive());
  EXPECT_FALSE(device->IsValid());
  EXPECT_EQ(device->Close(1), 0);
  EXPECT_TRUE(log.contains("[CDevice::Close] Not open device"));
}

TEST_F(Lifecycle, CloseWhileConnectedDisconnectsFirst) {
  openDevice();
  sdk.deliverStatus(1, WIMAX_API_DEVICE_STATUS_Data_Connected, 0);
  EXPECT_EQ(device->Store().devStatus, 7);
  wrapper->CloseDevice(ZelkWimaxWrapper::kCurrentDevice, 1);
  EXPECT_LT(indexOf("CmdDisconnectFromNetwork"), indexOf("WiMaxDeviceClose"));
  EXPECT_LT(indexOf("WiMaxDeviceClose"), sdk.calls.size());
  EXPECT_EQ(sdk.callCount("ZAPI_DeRegRcvHCIPacketFunc"), 1);
  {
    std::lock_guard guard(sdk.mutex);
    EXPECT_EQ(sdk.modem.console, std::vector<std::string>{"sfe\n"});
  }
  EXPECT_EQ(wrapper->CurrentDevice(), nullptr);
  EXPECT_EQ(wrapper->ClosedDeviceCount(), 1u);
  wrapper->DeleteAllClosedDevicePtr();
  EXPECT_EQ(wrapper->ClosedDeviceCount(), 0u);
}

TEST_F(Lifecycle, SecondProcessGoesReadOnlyWithoutDeviceThreads) {
  openDevice(false);
  EXPECT_FALSE(manager->IsReadWrite());
  EXPECT_TRUE(log.contains(
      "[CSTDeviceManager::WiMax_APIOpen] pFuncWimax_ApiOpen WIMAX_API_RET_PERMISSON_DENIED"));
  EXPECT_TRUE(log.contains("[CDevice::StartDeviceThread] read-only open: no device threads"));
  EXPECT_EQ(clock.waiterCount(), 0);
}

TEST_F(Lifecycle, RadioOffOnOffAgain) {
  openDevice();
  EXPECT_EQ(device->WiMax_PowerControl(WIMAX_API_RF_OFF), 1u);
  EXPECT_TRUE(log.contains("m_WimaxStatus is -1 -> First Setting"));
  sdk.deliverPower(1, WIMAX_API_RF_OFF);
  EXPECT_EQ(device->WiMax_PowerControl(WIMAX_API_RF_OFF), 2u);
  EXPECT_TRUE(log.contains("ServiceWimaxStatus is same API Status -> Skip [WIMAX_API_RF_OFF]"));
  EXPECT_EQ(device->WiMax_PowerControl(WIMAX_API_RF_ON), 1u);
  sdk.deliverPower(1, WIMAX_API_RF_ON);
  // The "on" was stored too, so switching off again reaches the service.
  EXPECT_EQ(device->WiMax_PowerControl(WIMAX_API_RF_OFF), 1u);
  EXPECT_EQ(sdk.callCount("CmdControlPowerManagement"), 3);
  EXPECT_EQ(sink.count(kWmPowerManagement), 2);
}

TEST_F(Lifecycle, EmptyNetworkListClearsTheSelection) {
  openDevice();
  NspInfo nsp{};
  nsp.structureSize = sizeof(NspInfo);
  nsp.NSPid = 0x123456;
  nsp.NSPName[0] = 'A';
  {
    std::lock_guard guard(sdk.mutex);
    sdk.networks = {nsp, nsp};
  }
  bool changed = false;
  EXPECT_EQ(device->WiMax_GetNetworkList(&changed), 2);
  EXPECT_TRUE(changed);
  EXPECT_EQ(device->SelectedNetwork(), 0);
  EXPECT_EQ(device->WiMax_GetNetworkList(&changed), 2);
  EXPECT_FALSE(changed);
  {
    std::lock_guard guard(sdk.mutex);
    sdk.networks.clear();
  }
  EXPECT_EQ(device->WiMax_GetNetworkList(&changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(device->SelectedNetwork(), -1);
  EXPECT_TRUE(log.contains("nSize == 0, m_devStore.selected_NspNum = -1"));
}

TEST_F(Lifecycle, ConnectNeedsAProfileAndTakesTheFirst) {
  openDevice();
  EXPECT_EQ(wrapper->WiMax_ConnectToNetwork(ZelkWimaxWrapper::kCurrentDevice), 2u);
  EXPECT_TRUE(log.contains("fail -> m_devStore.profileNum is 0"));
  PROFILE_INFO profile{};
  profile.structureSize = sizeof(PROFILE_INFO);
  profile.profileID = 9;
  profile.profileName[0] = 'H';
  {
    std::lock_guard guard(sdk.mutex);
    sdk.profiles = {profile};
  }
  std::vector<PROFILE_INFO> profiles;
  bool changed = false;
  EXPECT_EQ(wrapper->WiMax_GetProfileList(ZelkWimaxWrapper::kCurrentDevice, &profiles, &changed),
            1);
  EXPECT_EQ(wrapper->WiMax_ConnectToNetwork(ZelkWimaxWrapper::kCurrentDevice), 1u);
  EXPECT_TRUE(log.contains("m_devStore.m_nSelectedProfileNum is NO_SELECTED"));
  EXPECT_TRUE(log.contains("profileID[9], nProfileIndex[0]"));
  EXPECT_EQ(wrapper->WiMax_DisconnectFromNetwork(ZelkWimaxWrapper::kCurrentDevice), 1u);
  EXPECT_EQ(sink.count(kWmFacadeDisconnect), 1);
  EXPECT_EQ(wrapper->WiMax_ConnectToNetwork(0), 2u);
}

TEST_F(Lifecycle, ConnectProgressTexts) {
  openDevice();
  const std::pair<uint32_t, const char*> rows[] = {{0, "MSG_CONNECT_PROGRESS_RANGING"},
                                                   {1, "MSG_CONNECT_PROGRESS_SBC"},
                                                   {2, "MSG_CONNECT_EAP_AUTH_DEV"},
                                                   {3, "MSG_CONNECT_EAP_AUTH_USER"},
                                                   {4, "MSG_CONNECT_THREE_WAY_HANSHAKE"},
                                                   {5, "MSG_CONNECT_REGISTRATION"},
                                                   {6, "MSG_CONNECT_DEREGISTRATION"},
                                                   {7, "MSG_CONNECT_REGISTERED"},
                                                   {8, ""}};
  for (const auto& [progress, key] : rows) {
    sdk.deliverStatus(1, WIMAX_API_DEVICE_STATUS_Connecting, progress);
    EXPECT_EQ(device->GetConnectProgressText(), key) << progress;
  }
  EXPECT_EQ(sink.count(kWmDeviceStatus), 9);
}

// The status thread: every fifth 5000 ms pass reads RF information and statistics while
// connected; with power mode 2 every pass does, and the neighbour request follows
// NbrInfoInterval.
TEST_F(Lifecycle, StatusThreadCadenceUnderSimulatedTime) {
  platform::ini::writePrivateProfileString("WIMAX_VALUE", "NbrInfoInterval", "10", configPath());
  openDevice();
  sdk.deliverStatus(1, WIMAX_API_DEVICE_STATUS_Data_Connected, 0);
  auto pass = [&](const std::function<bool()>& done) {
    ASSERT_TRUE(eventually([&] { return clock.waiterCount() == 2; }));
    clock.advance(kStatusPass);
    ASSERT_TRUE(eventually(done));
  };
  for (int i = 1; i <= 4; ++i) pass([&] { return device->PassCount() == i; });
  EXPECT_EQ(sdk.callCount("GetStatistics"), 0);
  pass([&] { return sdk.callCount("GetStatistics") == 1; });
  EXPECT_EQ(sdk.callCount("ZAPI_GetRFInform"), 1);
  // The window message follows the statistics call on the status thread.
  EXPECT_TRUE(eventually([&] { return sink.count(kWmStatistics) == 1; }));

  // Power mode 2 reads both at once and resets the pass counter.
  sdk.vendorOf(handle).power_mode(handle, 2);
  EXPECT_EQ(sdk.callCount("GetStatistics"), 2);
  EXPECT_EQ(device->PassCount(), 0);
  pass([&] { return sdk.callCount("GetStatistics") == 3; });
  EXPECT_EQ(sdk.callCount("ZAPI_ReqNbrInformation"), 0);
  pass([&] { return sdk.callCount("GetStatistics") == 4; });
  EXPECT_EQ(sdk.callCount("ZAPI_ReqNbrInformation"), 1);
  EXPECT_EQ(sdk.callCount("ZAPI_GetRFInform"), 4);
}

TEST_F(Lifecycle, ReadyDeviceFetchesInformationOncePerOpen) {
  openDevice();
  sdk.deliverStatus(1, WIMAX_API_DEVICE_STATUS_Ready, 0);
  ASSERT_TRUE(eventually([&] { return clock.waiterCount() == 2; }));
  clock.advance(kStatusPass);
  ASSERT_TRUE(eventually([&] { return sink.count(kWmDeviceInfoDone) == 1; }));
  EXPECT_EQ(sink.count(kWmBootloaderVersion), 1);
  EXPECT_TRUE(device->HasDeviceKey());
  ASSERT_TRUE(eventually([&] { return clock.waiterCount() == 2; }));
  clock.advance(kStatusPass);
  ASSERT_TRUE(eventually([&] { return clock.waiterCount() == 2; }));
  EXPECT_EQ(sdk.callCount("GetDeviceInformation"), 1);
  EXPECT_TRUE(log.contains("SetArmCapability() : bXMLEnc(1), bEmbeddedEAP(1), bOMADM(1)"));
}

TEST_F(Lifecycle, ConfigurationDefaultsAndStoredAsRules) {
  const std::string long_k(200, 'k');
  const std::pair<const char*, const char*> stored[] = {
      {"UseNVParam", "-1"},     {"NbrInfoInterval", "0"},  {"UseAutoScr", "2"},
      {"2ndCACertIsNull", "0"}, {"PrivateKeyIsNull", "0"}, {"ScanInterval2nd", "45000"},
      {"K", long_k.c_str()}};
  for (const auto& [key, value] : stored) {
    platform::ini::writePrivateProfileString("WIMAX_VALUE", key, value, configPath());
  }
  CSTDeviceManager owner(env);
  CDevice fresh(env, owner);
  WimaxValues v = fresh.Values();
  EXPECT_EQ(v.eap.UseNVParam, 0);
  EXPECT_EQ(v.NbrInfoInterval, 20);
  EXPECT_EQ(v.UseAutoScr, 0);
  EXPECT_EQ(v.eap.SecondCACertIsNull, 1);
  EXPECT_EQ(v.eap.PrivateKeyIsNull, 1);
  EXPECT_EQ(v.ScanInterval2nd, 45000);
  EXPECT_EQ(v.eap.K.size(), 127u);
  EXPECT_EQ(v.eap.PKMType, 3);
  EXPECT_EQ(v.eap.EAPFragSize, 1024u);
  EXPECT_EQ(v.eap.UseCR801, 1);
  EXPECT_EQ(v.ScanInterval1st, 5000);
  EXPECT_EQ(v.ScanInterval1stCount, 5);
  EXPECT_EQ(v.MOofTreeEAPtype, 5);
  EXPECT_EQ(v.EAPParamEnc, 1);
}

// The firmware-update callback keeps the flag and the version of the moment; the next open
// reports 200 with the new version in ./DevDetail/SwV, or 410 when the version did not change.
TEST_F(Lifecycle, FirmwareUpdateResultIsReportedAtTheNextOpen) {
  const std::pair<const char*, uint16_t> rows[] = {{"2.0.0.0", 200}, {"1.2.3.4", 410}};
  for (const auto& [after, result] : rows) {
    openDevice(false);
    ASSERT_EQ(device->GetDeviceInformation(), 1);
    sdk.vendorOf(handle).run_fw_update(handle);
    EXPECT_EQ(platform::ini::getPrivateProfileInt("WIMAX_VALUE", "FWUpdate", 0, configPath()), 1);
    {
      std::lock_guard guard(sdk.mutex);
      EXPECT_EQ(sdk.modem.console.back(), "reboot\n");
      EXPECT_TRUE(sdk.fw_update_results.empty());
      sdk.firmware_version = after;
      sdk.dmc_nodes.clear();
    }
    closeAll();
    openDevice(false);
    ASSERT_EQ(device->GetDeviceInformation(), 1);
    {
      std::lock_guard guard(sdk.mutex);
      EXPECT_EQ(sdk.fw_update_results, std::vector<uint16_t>{result}) << after;
      bool swv = std::count(sdk.dmc_nodes.begin(), sdk.dmc_nodes.end(),
                            std::make_pair(std::string("./DevDetail/SwV"), std::string(after)));
      EXPECT_EQ(swv, result == 200) << after;
      sdk.fw_update_results.clear();
      sdk.firmware_version = "1.2.3.4";
    }
    EXPECT_EQ(platform::ini::getPrivateProfileInt("WIMAX_VALUE", "FWUpdate", 0, configPath()), 0);
    closeAll();
  }
}

TEST_F(Lifecycle, CloseAllDeviceClosesEveryOpenedModem) {
  openDevice();
  EXPECT_EQ(device->Open(1, 1, 0), 2);
  manager->CloseAllDevice(1);
  EXPECT_FALSE(device->IsActive());
  EXPECT_EQ(manager->MapLookupByIndex(1), nullptr);
  EXPECT_EQ(manager->MapLookupByHandle(handle), nullptr);
  EXPECT_EQ(sdk.callCount("ZAPI_DeRegRcvHCIPacketFunc"), 1);
  EXPECT_EQ(sdk.callCount("WiMaxDeviceClose"), 1);
  EXPECT_TRUE(log.contains("[CSTDeviceManager::CloseAllDevice] Call"));
}

TEST(ConsoleLog, LineEnds) {
  const std::tuple<uint16_t, const char*, const char*> rows[] = {
      {0x830D, "ready\n", "ready"},
      {0x830D, "ready\r\n", "ready\r\n"},
      {0x830D, "a\nb\n\n", "a\nb\n"},
      {0x8333, "\nline\r\nnext\n", "\r\nline\r\nnext\r\n"},
  };
  for (const auto& [code, text, kept] : rows) EXPECT_EQ(consoleLogText(code, text), kept) << text;
}

TEST(CCMTime, ElapsedTextPausesAndWraps) {
  platform::SimulatedClock clock;
  CCMTime timer(clock);
  EXPECT_EQ(timer.Text(), "00:00:00");
  EXPECT_EQ(timer.Start(), 1);
  EXPECT_EQ(timer.Start(), 0);
  clock.advance(seconds(3723));
  EXPECT_EQ(timer.Text(), "01:02:03");
  timer.Pause();
  clock.advance(seconds(100));
  EXPECT_EQ(timer.Text(), "01:02:03");
  EXPECT_EQ(timer.Start(), 1);
  clock.advance(seconds(1));
  EXPECT_EQ(timer.Text(), "01:02:04");
  clock.advance(std::chrono::hours(240));
  EXPECT_EQ(timer.Text(), "01:02:04");
  timer.Stop();
  EXPECT_EQ(timer.Text(), "00:00:00");
}

}  // namespace
}  // namespace wmx::gui::testing
