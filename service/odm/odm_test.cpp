#include "service/odm/odm.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/core/wmdev.h"

namespace wmx::svc {
namespace {

using std::chrono::milliseconds;

class OdmModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = StWMDev::create(nullptr);
    ODM_Init(*device_);
  }
  std::shared_ptr<StWMDev> device_;
};

TEST_F(OdmModuleTest, AListenerThatNeverRanCountsAsStopped) {
  ASSERT_TRUE(device_->odm);
  EXPECT_EQ(device_->odm->operatorNodeName, "orsac");
  EXPECT_EQ(ODM_StartListener(*device_, 0, 2948), -1);
  EXPECT_EQ(ODM_StopListener(*device_), 0);
  EXPECT_TRUE(device_->odm->listenerStopped.wait(milliseconds(0)));
  // A stale signal can be cleared before a disconnection waits for it.
  EXPECT_EQ(ODM_StopListener(*device_), 0);
  ODM_ResetListenerStopped(*device_);
  EXPECT_FALSE(device_->odm->listenerStopped.wait(milliseconds(0)));
  // Teardown lets every wait of the area go.
  EXPECT_EQ(ODM_Final(*device_), 0);
  EXPECT_TRUE(device_->odm->listenerStopped.wait(milliseconds(0)));
}

TEST_F(OdmModuleTest, OperationsThatNeedTheClientInstanceRefuse) {
  const std::vector<uint8_t> key(64, 1);
  EXPECT_EQ(ODM_FSMInit(*device_), -1);
  EXPECT_EQ(ODM_SetBEKParam(*device_, key), -1);
  EXPECT_EQ(ODM_RefreshConfigFromXML(*device_, "orsac"), -1);
  EXPECT_EQ(ODM_RunPollingThread(*device_), -1);
  EXPECT_EQ(ODM_SetWIBParam(*device_), -1);
  EXPECT_EQ(ODM_DownloadXML(*device_), -1);
  EXPECT_EQ(ODM_ProvComplete(*device_, 1), -1);
  // Nothing to stop is no failure.
  EXPECT_EQ(ODM_StopPollingThread(*device_), 0);
  EXPECT_EQ(ODM_FSMFinal(*device_), 0);
}

TEST_F(OdmModuleTest, TheKeyIsKeptOnlyWhenWholeAndValid) {
  const std::vector<uint8_t> key(64, 0x5A);
  EXPECT_EQ(ODM_SetEMSK(*device_, key), -1);  // not marked valid
  device_->odm->emskValid = 1;
  EXPECT_EQ(ODM_SetEMSK(*device_, std::vector<uint8_t>(63, 1)), -1);
  EXPECT_EQ(ODM_SetEMSK(*device_, key), 0);
  EXPECT_EQ(device_->odm->emsk[63], 0x5A);
}

TEST_F(OdmModuleTest, ATriggerWhileOnlyListeningWaitsForTheAddress) {
  device_->fsm(FsmMachine::kMain).curState = M_CONNECTED;
  device_->fsm(FsmMachine::kDM).curState = D_LISTEN;
  EXPECT_EQ(ODM_TriggerNormal(*device_), 0);
  EXPECT_EQ(device_->odm->triggerPending, 1);
  EXPECT_EQ(device_->odm->sessionTriggered, 0);
}

}  // namespace
}  // namespace wmx::svc
