// Binding the SDK's exports by name: the three tables, and what a missing export does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "gui/device/binding_tables.h"
#include "gui/device/device_test_fixture.h"

namespace wmx::gui::testing {
namespace {

TEST(BindingTables, SizesAndEnds) {
  ASSERT_EQ(zelkApiTable().size(), 43u);
  ASSERT_EQ(wimaxApiTable().size(), 21u);
  ASSERT_EQ(indicationApiTable().size(), 35u);
  EXPECT_STREQ(zelkApiTable().front().name, "ZAPI_WiMaxOpenHandle");
  EXPECT_STREQ(zelkApiTable().back().name, "ZAPI_DMCTriggerDrmd");
  EXPECT_STREQ(wimaxApiTable().back().name, "GetScanMode");
  EXPECT_STREQ(indicationApiTable()[kIndicationFwDlProgress].name, "ZAPI_RegDMCSetFwDlProgress");
  EXPECT_STREQ(indicationApiTable().back().name, "UnsubscribeProvisioningOperation");
}

// The library the tray utility loads exports every name of the three tables.
TEST(BindingTables, TheRealLibraryExportsEveryName) {
  // Loading the library starts it: its files go to a root of the test's own.
  char root[] = "/tmp/wmx-gui-binding-XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  setenv("WMX_ROOT", root, 1);
  std::string error;
  auto library = DlopenSymbolSource::open(WMX_SDK_LIBRARY, &error);
  ASSERT_TRUE(library) << error;
  auto exported = [&](auto table) {
    for (const auto& row : table) EXPECT_NE(library->symbol(row.name), nullptr) << row.name;
  };
  exported(zelkApiTable());
  exported(wimaxApiTable());
  exported(indicationApiTable());
  // Kept loaded: the library keeps its process-wide state until the process ends.
  static DlopenSymbolSource* loaded = library.release();
  (void)loaded;
  unsetenv("WMX_ROOT");
  std::system((std::string("rm -rf ") + root).c_str());
}

class MissingExport : public DeviceFixture {};

struct MissingCase {
  const char* missing;
  // Which binding is checked: 'z' LoadZelkApi, 'w' LoadWimaxAPI, 'i' CZelkIndication::LoadAPI.
  char table;
  int result;
  bool box;
  const char* log_line;
};

TEST_F(MissingExport, Table) {
  const MissingCase cases[] = {
      {"ZAPI_WiMaxCloseHandle", 'z', 2, false,
       "[CDevice::LoadZelkApi] pFunZAPI_WiMaxAPIClose load to fail"},
      {"ZAPI_ChangeOpenMode", 'z', 2, true,
       "[CDevice::LoadZelkApi] pFunZAPI_ChangeOpenMode load to fail"},
      {"ZAPI_DMCTriggerDrmd", 'z', 2, true,
       "[CDevice::LoadZelkApi] pFunZAPI_DMCTriggerDrmd load to fail"},
      {"GetDeviceStatus", 'w', 2, false,
       "[CDevice::LoadWimaxAPI] pFuncWIMAX_GetDeviceStatus load to fail"},
      {"GetConnectedNSP", 'w', 2, true,
       "[CDevice::LoadWimaxAPI] pFuncWIMAX_GetConnected_NSP load to fail"},
      {"ZAPI_RegDMCSetFwDlProgress", 'i', 1, false, nullptr},
      {"ZAPI_RegDMCReady", 'i', 2, true, "[CDevice::LoadZelkApi] API load to fail"},
      {"ZAPI_SubscribeNoti", 'i', 0, false,
       "[CZelkIndication::LoadAPI] pFunZAPI_RegSubscribeNotiFunc load faile"},
      {"", 'z', 1, false, nullptr},
      {"", 'w', 1, false, nullptr},
      {"", 'i', 1, false, nullptr},
  };
  CSTDeviceManager owner(env);
  for (const MissingCase& c : cases) {
    std::unique_ptr<SymbolSource> library = sdk.library({c.missing});
    size_t boxes = popup.texts().size();
    int result;
    if (c.table == 'i') {
      CZelkIndication indication(owner);
      result = indication.LoadAPI(library.get());
    } else {
      CDevice device(env, owner);
      result = c.table == 'z' ? static_cast<int>(device.LoadZelkApi(library.get()))
                              : static_cast<int>(device.LoadWimaxAPI(library.get()));
    }
    EXPECT_EQ(result, c.result) << c.missing;
    EXPECT_EQ(popup.texts().size() - boxes, c.box ? 1u : 0u) << c.missing;
    if (c.box) {
      EXPECT_EQ(popup.texts().back(), "MSG_GET_PROCADDR_FAIL") << c.missing;
    }
    if (c.log_line != nullptr) {
      EXPECT_TRUE(log.contains(c.log_line)) << c.missing;
    }
  }
}

// Without the download-progress registration the device's callbacks are registered all the
// same, less that one.
TEST_F(MissingExport, DownloadProgressRegistrationIsOptional) {
  manager = std::make_unique<CSTDeviceManager>(env);
  ASSERT_EQ(manager->Init(sdk.library({"ZAPI_RegDMCSetFwDlProgress"})), 1);
  wrapper = std::make_unique<ZelkWimaxWrapper>(*manager);
  wrapper->GetListDevice();
  ASSERT_EQ(wrapper->OpenDevice(1, 1, 0), 1);
  ZHANDLE h = wrapper->CurrentDevice()->ApiHandle();
  FakeSdk::Vendor vendor = sdk.vendorOf(h);
  EXPECT_NE(vendor.packet, nullptr);
  EXPECT_NE(vendor.drmd_get, nullptr);
  EXPECT_EQ(vendor.progress, nullptr);
}

TEST_F(MissingExport, CommonApiOpenExportsAreRequired) {
  CSTDeviceManager owner(env);
  EXPECT_EQ(owner.Init(sdk.library({"WiMaxAPIClose"})), 0);
  EXPECT_TRUE(log.contains(
      "pFuncWimax_ApiOpen or pFuncWimax_ApiClose or pFuncWimax_GetListDevice load fail"));
  EXPECT_EQ(popup.texts(), std::vector<std::string>{"MSG_GET_PROCADDR_FAIL"});
  EXPECT_EQ(owner.Library(), nullptr);
}

TEST_F(MissingExport, UnboundWrapperAnswersTwoAndSendsNothing) {
  openDevice();
  CDevice unbound(env, *manager);
  unbound.LoadWimaxAPI(nullptr);
  ConnectionStatistics statistics{};
  EXPECT_EQ(unbound.WiMax_GetStatistics(&statistics), 2u);
  EXPECT_TRUE(log.contains("[CDevice::WiMax_GetStatistics] pFuncWIMAX_GetStatistics is NULL"));
  EXPECT_EQ(unbound.Zelk_WriteHCIPacket(std::vector<uint8_t>{0x03, 0x0C, 0, 0}), 2u);
  EXPECT_TRUE(log.contains("[CDevice::Zelk_WriteHCIPacket] pFunZAPI_WriteHCIPacket is NULL"));
  EXPECT_TRUE(log.contains("[CDevice::LoadWimaxAPI] HINSTANCE is NULL"));
}

}  // namespace
}  // namespace wmx::gui::testing
