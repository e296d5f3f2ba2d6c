#include "drivers/nicd/host_rules.h"

#include <gtest/gtest.h>

#include "platform/ctldev/control_codes.h"
#include "protocol/oid/oid_codes.h"

namespace wmx::nicd {
namespace {

namespace oid = protocol::oid;
using namespace platform;

TEST(BindingNameTest, StableForAModemAndDistinctAcrossModems) {
  const uint8_t first[6] = {0x00, 0x1E, 0x31, 0x00, 0x00, 0x01};
  const uint8_t second[6] = {0x00, 0x1E, 0x31, 0x00, 0x00, 0x02};
  EXPECT_EQ(bindingName(first), "\\DEVICE\\{5A1B0C3E-7D2F-4E61-9A80-001E31000001}");
  EXPECT_EQ(bindingName(first), bindingName(first));
  EXPECT_NE(bindingName(first), bindingName(second));
}

TEST(OidAnswerTest, StatusesReadAsTheErrorsTheServiceTellsApart) {
  struct Case {
    bool is_set;
    uint32_t status;
    uint32_t written;
    uint32_t error;
    uint32_t bytes;
  } cases[] = {
      {false, oid::NDIS_STATUS_SUCCESS, 6, ERROR_SUCCESS, 10},
      {false, oid::NDIS_STATUS_SUCCESS, 0, ERROR_SUCCESS, 4},
      // Nothing to hand over: no bytes at all, so a reader's loop ends.
      {false, oid::NDIS_STATUS_NOT_COPIED, 0, ERROR_SUCCESS, 0},
      {true, oid::NDIS_STATUS_SUCCESS, 0, ERROR_SUCCESS, 0},
      {false, oid::NDIS_STATUS_NOT_SUPPORTED, 0, ERROR_NOT_SUPPORTED, 0},
      {true, oid::NDIS_STATUS_INVALID_OID, 0, ERROR_NOT_SUPPORTED, 0},
      {false, oid::NDIS_STATUS_INVALID_LENGTH, 0, ERROR_INSUFFICIENT_BUFFER, 0},
      {true, oid::NDIS_STATUS_INVALID_DATA, 0, ERROR_INVALID_DATA, 0},
      {true, oid::NDIS_STATUS_FAILURE, 0, ERROR_GEN_FAILURE, 0},
      {false, kAdapterGone, 0, ERROR_DEVICE_NOT_CONNECTED, 0},
      {true, kAdapterGone, 0, ERROR_GEN_FAILURE, 0},
  };
  for (const Case& c : cases) {
    OidAnswer answer = oidAnswer(c.is_set, c.status, c.written);
    EXPECT_EQ(answer.error, c.error) << std::hex << c.status << " set=" << c.is_set;
    EXPECT_EQ(answer.bytes, c.bytes) << std::hex << c.status << " set=" << c.is_set;
  }
}

}  // namespace
}  // namespace wmx::nicd
