/*
 * Implements the vendor device operations on top of the SDK context's request channel. Most public
 * operations first check that the handle is open. They then do one of three things: send one
 * set-information item (setItem, setInformation), ask for one information type (information), or
 * send a bare request (simple). Finally they convert the answer into the caller's buffer or
 * struct. A failure at any step maps to WIMAX_API_RET_FAILED; only the text copies and version
 * strings report a too-small buffer separately. Smart-card PIN commands send a second request for
 * the card's counters when the card refuses. The control-message write at the end sends through
 * IPC_Write rather than a request that waits for an answer.
 */
#include "sdk/capi_vendor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_items.h"
#include "sdk/sdk_log.h"

namespace wmx::sdk {

using namespace protocol::ipc;

namespace {

// Short aliases for the result codes this file returns.
constexpr WIMAX_API_RET kOk = WIMAX_API_RET_SUCCESS;
constexpr WIMAX_API_RET kFail = WIMAX_API_RET_FAILED;
constexpr WIMAX_API_RET kTooSmall = WIMAX_API_RET_BUFFER_SIZE_TOO_SMALL;

// Tries reported after a success, or after a failure the card did not count.
constexpr uint32_t kPinTries = 3;
constexpr uint32_t kPukTries = 10;

// When the context does not have this handle open, logs `name` with the handle and returns false;
// callers turn false into kFail without sending anything.
bool requireOpen(SdkContext& ctx, uint16_t handle, const char* name) {
  if (ctx.isOpen(handle)) return true;
  SDK_Log("[%s]request device[%d] is not opened\n", name, handle);
  return false;
}

// A request and its answer; std::nullopt when it could not be made or was not answered.
std::optional<IpcResult> request(SdkContext& ctx, uint16_t id, uint16_t handle,
                                 std::span<const uint8_t> params, const char* name) {
  // The answer is returned whatever its result code, and callers decide whether a nonzero result
  // means failure; only a missing answer is logged here.
  auto answer = ctx.ipc().IPC_SendIPCMsgAndWaitReturn(id, handle, params);
  if (!answer) SDK_Log("%s: IPC_SendIPCMsgAndWaitReturn fail \n", name);
  return answer;
}

// The result code of one set-information item; std::nullopt when no answer came.
std::optional<uint32_t> setInformation(SdkContext& ctx, uint16_t handle, uint8_t type,
                                       std::span<const uint8_t> value, const char* name) {
  // The value is copied into one item and encoded as a one-element list. An encoding failure also
  // comes back as std::nullopt, so callers cannot tell it from a missing answer.
  Item item{type, std::vector<uint8_t>(value.begin(), value.end())};
  auto params = encodeItems(std::span(&item, 1));
  if (!params) return std::nullopt;
  auto answer = request(ctx, IPC_REQ_SET_INFORMATION, handle, *params, name);
  if (!answer) return std::nullopt;
  // A nonzero result is logged but still returned, so a caller that needs the exact code, such as
  // the firmware-download trigger, can tell codes apart.
  if (answer->result != 0) SDK_Log("%s: result is not success [%u] \n", name, answer->result);
  return answer->result;
}

WIMAX_API_RET setItem(SdkContext& ctx, uint16_t handle, uint8_t type,
                      std::span<const uint8_t> value, const char* op, const char* name) {
  if (!requireOpen(ctx, handle, op)) return kFail;
  auto result = setInformation(ctx, handle, type, value, name);
  // Success needs both an answer and a result of exactly 0. No answer, an encoding failure or any
  // nonzero result all become kFail.
  return result && *result == 0 ? kOk : kFail;
}

WIMAX_API_RET simple(SdkContext& ctx, uint16_t id, uint16_t handle, const char* op,
                     const char* name, std::span<const uint8_t> params = {}) {
  if (!requireOpen(ctx, handle, op)) return kFail;
  // Success is whatever IPC_ReqSimple reports; `params` defaults to empty for requests that carry
  // nothing.
  return ctx.IPC_ReqSimple(id, handle, name, params) ? kOk : kFail;
}

std::optional<std::vector<uint8_t>> information(SdkContext& ctx, uint16_t handle, uint8_t type,
                                                const char* op, const char* name) {
  if (!requireOpen(ctx, handle, op)) return std::nullopt;
  // std::nullopt both when the handle is not open and when the information request fails; callers
  // treat the two alike.
  return ctx.IPC_ReqGetInformation(handle, type, name);
}

WIMAX_API_RET version(SdkContext& ctx, uint16_t handle, uint8_t type, char* text, uint32_t size,
                      const char* op, const char* name) {
  // Checked before the request, so a null buffer fails without a round trip.
  if (text == nullptr) return kFail;
  auto data = information(ctx, handle, type, op, name);
  // Only the first four bytes are used; a shorter answer fails rather than being read past its
  // end.
  if (!data || data->size() < 4) return kFail;
  char formatted[32];
  int n = std::snprintf(formatted, sizeof formatted, "%d.%d.%d.%d", (*data)[0], (*data)[1],
                        (*data)[2], (*data)[3]);
  if (static_cast<uint32_t>(n) + 1 > size) {
    SDK_Log("[%s]buffer size[%u] is too small [%d]\n", op, size, n + 1);
    return kTooSmall;
  }
  // The NUL is copied too, so `text` is terminated on success.
  std::memcpy(text, formatted, static_cast<size_t>(n) + 1);
  return kOk;
}

// Copies `data` as a NUL-terminated text into `buffer` of `*length` bytes.
WIMAX_API_RET copyText(const std::vector<uint8_t>& data, char* buffer, uint32_t* length,
                       const char* op) {
  if (buffer == nullptr || length == nullptr) return kFail;
  // The text ends at the first zero byte, or at the end of `data` when it has none. For example,
  // bytes 'a', 'b', 'c', 0, 'x' give a text length of 3.
  const size_t text = static_cast<size_t>(std::find(data.begin(), data.end(), 0) - data.begin());
  // For that text a buffer of 3 fails because 4 bytes are needed. `*length` then carries the
  // needed size including the NUL; on success it carries the length without it.
  if (text + 1 > *length) {
    SDK_Log("[%s]buffer size[%u] is too small [%zu]\n", op, *length, text + 1);
    *length = static_cast<uint32_t>(text + 1);
    return kTooSmall;
  }
  // Only the bytes before the first zero are copied, and the terminator is written explicitly
  // because `data` may contain no zero at all.
  std::memcpy(buffer, data.data(), text);
  buffer[text] = '\0';
  *length = static_cast<uint32_t>(text);
  return kOk;
}

// Copies `data` into `buffer` of `*length` bytes; a buffer too short fails.
WIMAX_API_RET copyBytes(const std::vector<uint8_t>& data, uint8_t* buffer, uint32_t* length,
                        const char* name) {
  if (buffer == nullptr || length == nullptr) return kFail;
  // Unlike copyText, a buffer too short gives kFail, not kTooSmall, and leaves `*length`
  // unchanged, so the caller learns no needed size.
  if (data.size() > *length) {
    SDK_Log("%s: buffer size is too short [%u/%zu] \n", name, *length, data.size());
    return kFail;
  }
  // Raw bytes with no terminator; `*length` becomes the exact count copied.
  std::memcpy(buffer, data.data(), data.size());
  *length = static_cast<uint32_t>(data.size());
  return kOk;
}

// Little-endian read of two bytes with no bounds check, so the caller must ensure `at + 1` lies
// inside `d`. Bytes 0x34, 0x12 give 0x1234.
uint16_t le16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

uint32_t le32(std::span<const uint8_t> d, size_t at) {
  // Two little-endian halves, low half first: bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678. Four
  // bytes are needed from `at`.
  return static_cast<uint32_t>(le16(d, at)) | static_cast<uint32_t>(le16(d, at + 2)) << 16;
}

bool pinFits(std::span<const uint8_t> pin, const char* name) {
  // Accepts 1 to kMaxUiccPin bytes; an empty PIN is refused just as an overlong one is.
  if (!pin.empty() && pin.size() <= kMaxUiccPin) return true;
  SDK_Log("[%s]Invlaid PIN size [%zu] \n", name, pin.size());
  return false;
}

// The card's counters: PIN tries first (signed), PUK tries second.
std::optional<std::pair<int8_t, uint8_t>> remainingTries(SdkContext& ctx, uint16_t handle) {
  // Sent without requireOpen, since both callers check the handle first.
  auto data = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_UICC_REMAINING_TRIES,
                                        "IPC_ReqGetUICCRemainTimes");
  if (!data || data->size() < 2) return std::nullopt;
  // The first byte is reinterpreted as signed, so 0xFF becomes -1; the second byte stays unsigned.
  return std::pair{static_cast<int8_t>((*data)[0]), (*data)[1]};
}

// A PIN command that reports the tries left: `puk` picks the counter and its default.
WIMAX_API_RET pinCommand(SdkContext& ctx, uint16_t handle, uint8_t type, const UiccPinData& pin,
                         uint32_t* remaining, bool puk, const char* op, const char* name) {
  if (!requireOpen(ctx, handle, op)) return kFail;
  // When encoding fails, the failure is logged as an invalid PIN size, nothing is sent and
  // `*remaining` is left untouched.
  auto value = encodeUiccPinData(type, pin);
  if (!value) {
    SDK_Log("[%s]Invlaid PIN size \n", name);
    return kFail;
  }
  auto result = setInformation(ctx, handle, type, *value, name);
  // This default is what gets reported when the counters are not fetched: after success, after a
  // missing answer, after any failure other than a refusal, or when the counter request itself
  // fails.
  uint32_t tries = puk ? kPukTries : kPinTries;
  // Only a refusal by the card triggers the second request for the counters.
  if (result && *result == IPC_RESULT_UICC_REFUSED) {
    if (auto counters = remainingTries(ctx, handle)) {
      tries = puk ? static_cast<uint32_t>(static_cast<uint8_t>(counters->first)) : counters->second;
    }
  }
  // `*remaining` is written on every path past encoding, whether the command succeeded or failed;
  // a null pointer skips the write.
  if (remaining != nullptr) *remaining = tries;
  return result && *result == 0 ? kOk : kFail;
}

}  // namespace

WIMAX_API_RET CAPI_GetRFInform(SdkContext& ctx, uint16_t handle, RfInform* out) {
  const char* name = "CAPI_GetRFInform";
  // A null output or a closed handle fails before any request is sent.
  if (out == nullptr || !requireOpen(ctx, handle, name)) return kFail;
  // The main state is read first, and the radio information is requested only while its first byte
  // is M_CONNECTED. Two bytes are required although only the first is checked.
  auto fsm = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_FSM_STATE, "IPC_ReqGetOpenDevFSM");
  if (!fsm || fsm->size() < 2) {
    SDK_Log("[%s]IPC_ReqGetOpenDevFSM fail \n", name);
    return kFail;
  }
  if ((*fsm)[0] != M_CONNECTED) {
    SDK_Log("[%s] Invalid main state [%u]\n", name, (*fsm)[0]);
    return kFail;
  }
  auto data = ctx.IPC_ReqGetInformation(handle, IPC_INFORM_RF_INFORM, "IPC_ReqRFInform");
  // 45 bytes, because the last field read is the RSSI at index 44.
  constexpr size_t kRfAnswer = 45;
  if (!data || data->size() < kRfAnswer) return kFail;
  std::span<const uint8_t> d = *data;
  // Zeroing first leaves every part of the record that this answer does not fill at 0.
  std::memset(out, 0, sizeof *out);
  out->rxCount = le32(d, 0);
  out->errorCount = le32(d, 4);
  // Six raw bytes, copied in the order they arrive.
  std::memcpy(out->bsId, d.data() + 8, 6);
  out->ulPermBase = d[14];
  out->dlPermBase = d[15];
  out->currentPreamble = d[16];
  out->previousPreamble = d[17];
  out->handoverCount = le16(d, 18);
  out->handoverFailCount = le16(d, 20);
  out->resyncCount = le16(d, 22);
  out->handoverLatency = le16(d, 24);
  out->cinr1 = d[26];
  out->cinr2 = d[27];
  out->rssi1 = d[28];
  out->rssi2 = d[29];
  out->packetErrorRate = le16(d, 30);
  out->ulPowerControlMode = d[32];
  out->txPower = d[33];
  out->maxTxPower = d[34];
  out->ulFec = d[35];
  out->dlFec = d[36];
  out->ulUiuc = d[37];
  out->dlDiuc = d[38];
  // The answer leaves out the record's byte 39: the frequency follows the DIUC directly.
  out->frequency = le32(d, 39);
  out->cinr = d[43];
  out->rssi = d[44];
  return kOk;
}

WIMAX_API_RET CAPI_GetBSVendor(SdkContext& ctx, uint16_t handle, uint32_t* vendor) {
  if (vendor == nullptr) return kFail;
  auto data = information(ctx, handle, IPC_INFORM_BS_VENDOR, "CAPI_GetBSVendor", "IPC_ReqBSVendor");
  if (!data || data->empty()) return kFail;
  *vendor = (*data)[0];
  return kOk;
}

WIMAX_API_RET CAPI_GetFwVersion(SdkContext& ctx, uint16_t handle, char* text, uint32_t size) {
  return version(ctx, handle, IPC_INFORM_FW_VERSION, text, size, "CAPI_GetFwVersion",
                 "IPC_ReqFwVersion");
}

WIMAX_API_RET CAPI_GetBootloaderVersion(SdkContext& ctx, uint16_t handle, char* text,
                                        uint32_t size) {
  return version(ctx, handle, IPC_INFORM_BOOTLOADER_VERSION, text, size,
                 "CAPI_GetBootloaderVersion", "IPC_ReqBootloaderVersion");
}

WIMAX_API_RET CAPI_GetOmaDmTreeVersion(SdkContext& ctx, uint16_t handle, char* text,
                                       uint32_t size) {
  return version(ctx, handle, IPC_INFORM_DMC_TREE_VERSION, text, size, "CAPI_GetOmaDmTreeVersion",
                 "IPC_ReqOmaDmTreeVersion");
}

WIMAX_API_RET CAPI_GetPullServerAddress(SdkContext& ctx, uint16_t handle, char* buffer,
                                        uint32_t* length) {
  const char* op = "CAPI_GetPullServerAddress";
  auto data =
      information(ctx, handle, IPC_INFORM_PULL_SERVER_ADDRESS, op, "IPC_ReqPullServerAddress");
  return data ? copyText(*data, buffer, length, op) : kFail;
}

WIMAX_API_RET CAPI_GetPullServerPortNum(SdkContext& ctx, uint16_t handle, char* buffer,
                                        uint32_t* length) {
  const char* op = "CAPI_GetPullServerPortNum";
  auto data = information(ctx, handle, IPC_INFORM_PULL_SERVER_PORT, op, "IPC_ReqPullServerPort");
  return data ? copyText(*data, buffer, length, op) : kFail;
}

WIMAX_API_RET CAPI_SetExtCmd(SdkContext& ctx, uint16_t handle, uint16_t command) {
  // Only the low byte of `command` is sent, so 0x0102 goes out as 0x02.
  const uint8_t params[] = {static_cast<uint8_t>(command)};
  return simple(ctx, IPC_REQ_EXT_CMD, handle, "CAPI_SetExtCmd", "IPC_ReqExtCmd", params);
}

WIMAX_API_RET CAPI_SetArmCapability(SdkContext& ctx, uint16_t handle, uint32_t capability) {
  return simple(ctx, IPC_REQ_SET_ARM_CAPABILITY, handle, "CAPI_SetArmCapability",
                "IPC_ReqSetArmCapability", encodeBe32(capability));
}

WIMAX_API_RET CAPI_IsActivatedProfile(SdkContext& ctx, uint16_t handle, uint32_t profile_id,
                                      uint32_t* activated) {
  const char* name = "IPC_IsActivatedProfile";
  // No open check precedes this request; the answer and its result code alone decide the outcome.
  if (activated == nullptr) return kFail;
  auto answer = request(ctx, IPC_REQ_IS_ACTIVATED_PROFILE, handle, encodeBe32(profile_id), name);
  if (!answer) return kFail;
  // A nonzero result fails and leaves `*activated` unwritten.
  if (answer->result != 0) {
    SDK_Log("%s: result is not success [%u] \n", name, answer->result);
    return kFail;
  }
  // No subscription asked for: the answer carries no flag.
  *activated = answer->data.empty() ? 0 : answer->data[0];
  return kOk;
}

WIMAX_API_RET CAPI_SetBaseBoardInfo(SdkContext& ctx, uint16_t handle,
                                    const ZAPI_BASEBOARD_INFO& info) {
  // strnlen bounds each field by its array, so a field that fills the array without a NUL is taken
  // whole rather than read past.
  BaseBoardInfo board{
      std::string(info.manufacturer, strnlen(info.manufacturer, sizeof info.manufacturer)),
      std::string(info.deviceId, strnlen(info.deviceId, sizeof info.deviceId))};
  return setItem(ctx, handle, IPC_SET_BASEBOARD_INFO, encodeBaseBoardInfo(board),
                 "CAPI_SetBaseBoardInfo", "IPC_ReqSetBaseBoardInfo");
}

WIMAX_API_RET CAPI_ResetToDefaultXML(SdkContext& ctx, uint16_t handle) {
  return simple(ctx, IPC_REQ_RESET_TO_DEFAULT_XML, handle, "CAPI_ResetToDefaultXML",
                "IPC_ReqResetToDefaultXML");
}

WIMAX_API_RET CAPI_SetRunningMode(SdkContext& ctx, uint16_t handle, uint8_t mode) {
  const uint8_t value[] = {mode};
  return setItem(ctx, handle, IPC_SET_RUNNING_MODE, value, "CAPI_SetRunningMode",
                 "IPC_ReqSetRunningMode");
}

WIMAX_API_RET CAPI_SetDebugLevel(SdkContext& ctx, uint16_t handle, uint8_t sdk_level,
                                 uint8_t driver_level) {
  // Order matters: the SDK level goes first, then the driver level.
  const uint8_t value[] = {sdk_level, driver_level};
  return setItem(ctx, handle, IPC_SET_DEBUG_LEVEL, value, "CAPI_SetDebugLevel",
                 "IPC_ReqSetDebugLevel");
}

WIMAX_API_RET CAPI_RefreshEAPConfig(SdkContext& ctx, uint16_t handle) {
  return simple(ctx, IPC_REQ_REFRESH_CONFIG, handle, "CAPI_RefreshEAPConfig",
                "IPC_ReqRefreshConfig");
}

// ---- smart card -------------------------------------------------------------------------------

WIMAX_API_RET CAPI_GetUICCSubscriberID(SdkContext& ctx, uint16_t handle, uint32_t* length,
                                       uint8_t* buffer) {
  auto data = information(ctx, handle, IPC_INFORM_UICC_SUBSCRIBER_ID, "CAPI_GetUICCSubscriberID",
                          "IPC_RegGetUICCSubscriberID");
  return data ? copyBytes(*data, buffer, length, "IPC_RegGetUICCSubscriberID") : kFail;
}

WIMAX_API_RET CAPI_GetUICCStatus(SdkContext& ctx, uint16_t handle, uint16_t* status) {
  if (status == nullptr) return kFail;
  auto data =
      information(ctx, handle, IPC_INFORM_UICC_STATUS, "CAPI_GetUICCStatus", "IPC_ReqUICCStatus");
  if (!data || data->size() < 2) return kFail;
  *status = static_cast<uint16_t>((*data)[0] << 8 | (*data)[1]);
  return kOk;
}

WIMAX_API_RET CAPI_SetUICCPINEnableDisable(SdkContext& ctx, uint16_t handle, bool enable,
                                           std::span<const uint8_t> pin) {
  const char* name = "IPC_SetUICCPINEnableDisable";
  // Checked before encoding, so an empty or overlong PIN never reaches the card.
  if (!pinFits(pin, name)) return kFail;
  // The first field carries the switch, 1 to enable and 0 to disable; the second PIN slot stays
  // empty.
  UiccPinData data{static_cast<uint8_t>(enable ? 1 : 0), {pin.begin(), pin.end()}, {}};
  auto value = encodeUiccPinData(IPC_SET_UICC_PIN_ENABLE, data);
  return setItem(ctx, handle, IPC_SET_UICC_PIN_ENABLE, *value, "CAPI_SetUICCPINEnableDisable",
                 name);
}

WIMAX_API_RET CAPI_SetUICCPINChange(SdkContext& ctx, uint16_t handle,
                                    std::span<const uint8_t> old_pin,
                                    std::span<const uint8_t> new_pin) {
  const char* name = "IPC_SetUICCPINChange";
  if (!pinFits(old_pin, name) || !pinFits(new_pin, name)) return kFail;
  // The switch field is 0 here, with the old PIN in the first slot and the new PIN in the second.
  UiccPinData data{0, {old_pin.begin(), old_pin.end()}, {new_pin.begin(), new_pin.end()}};
  auto value = encodeUiccPinData(IPC_SET_UICC_PIN_CHANGE, data);
  return setItem(ctx, handle, IPC_SET_UICC_PIN_CHANGE, *value, "CAPI_SetUICCPINChange", name);
}

WIMAX_API_RET CAPI_SetUICCPINVerification(SdkContext& ctx, uint16_t handle, uint32_t* remaining,
                                          std::span<const uint8_t> pin) {
  const char* name = "IPC_SetUICCPINVerification";
  if (!pinFits(pin, name)) return kFail;
  // false selects the PIN default kPinTries for the cases where the counters are not read.
  return pinCommand(ctx, handle, IPC_SET_UICC_PIN_VERIFY, {0, {pin.begin(), pin.end()}, {}},
                    remaining, false, "CAPI_SetUICCPINVerification", name);
}

WIMAX_API_RET CAPI_SetUICCPUK(SdkContext& ctx, uint16_t handle, uint32_t* remaining,
                              std::span<const uint8_t> puk, std::span<const uint8_t> new_pin) {
  const char* name = "IPC_SetUICCPUK";
  if (!pinFits(puk, name) || !pinFits(new_pin, name)) return kFail;
  // true selects the PUK default kPukTries. The PUK goes in the first slot and the new PIN in the
  // second.
  return pinCommand(ctx, handle, IPC_SET_UICC_PUK,
                    {0, {puk.begin(), puk.end()}, {new_pin.begin(), new_pin.end()}}, remaining,
                    true, "CAPI_SetUICCPUK", name);
}

WIMAX_API_RET CAPI_GetUICCReaderList(SdkContext& ctx, uint16_t handle, char* buffer,
                                     uint32_t* length) {
  const char* op = "CAPI_GetUICCReaderList";
  auto data = information(ctx, handle, IPC_INFORM_UICC_READER_LIST, op, "IPC_ReqUICCReaderList");
  return data ? copyText(*data, buffer, length, op) : kFail;
}

WIMAX_API_RET CAPI_SetUICCReader(SdkContext& ctx, uint16_t handle, std::string_view reader) {
  // The string's bytes are sent as they are, with no terminator added; an empty view sends an
  // empty value.
  return setItem(ctx, handle, IPC_SET_UICC_READER,
                 std::span(reinterpret_cast<const uint8_t*>(reader.data()), reader.size()),
                 "CAPI_SetUICCReader", "IPC_SetUICCReader");
}

WIMAX_API_RET CAPI_ConnectUICCReader(SdkContext& ctx, uint16_t handle) {
  return simple(ctx, IPC_REQ_CONNECT_UICC_READER, handle, "CAPI_ConnectUICCReader",
                "IPC_ConnectUICCReader");
}

WIMAX_API_RET CAPI_DisconnectUICCReader(SdkContext& ctx, uint16_t handle) {
  return simple(ctx, IPC_REQ_DISCONNECT_UICC_READER, handle, "CAPI_DisconnectUICCReader",
                "IPC_DisconnectUICCReader");
}

WIMAX_API_RET CAPI_GetUICCID(SdkContext& ctx, uint16_t handle, uint32_t* length, uint8_t* buffer) {
  auto data = information(ctx, handle, IPC_INFORM_UICC_ID, "CAPI_GetUICCID", "IPC_RegGetUICCID");
  return data ? copyBytes(*data, buffer, length, "IPC_RegGetUICCID") : kFail;
}

WIMAX_API_RET CAPI_GetUICCRemainTimes(SdkContext& ctx, uint16_t handle, int32_t* pin_remaining,
                                      uint32_t* puk_remaining) {
  // Both outputs are required, and nothing is written unless the counters arrive with at least two
  // bytes.
  if (pin_remaining == nullptr || puk_remaining == nullptr ||
      !requireOpen(ctx, handle, "CAPI_GetUICCRemainTimes")) {
    return kFail;
  }
  auto counters = remainingTries(ctx, handle);
  if (!counters) return kFail;
  *pin_remaining = counters->first;
  *puk_remaining = counters->second;
  return kOk;
}

WIMAX_API_RET CAPI_SetUICCNAIDecoration(SdkContext& ctx, uint16_t handle,
                                        std::string_view decoration) {
  return setItem(ctx, handle, IPC_SET_UICC_NAI_DECORATION,
                 std::span(reinterpret_cast<const uint8_t*>(decoration.data()), decoration.size()),
                 "CAPI_SetUICCNAIDecoration", "IPC_SetUICCNAIDecoration");
}

// ---- EAP --------------------------------------------------------------------------------------

WIMAX_API_RET CAPI_ReqSetEAPInfo(SdkContext& ctx, uint16_t handle, std::span<const uint8_t> block) {
  const char* name = "IPC_ReqSetEAPInfo";
  // The open check comes before encoding here, unlike in the device-management setters.
  if (!requireOpen(ctx, handle, "CAPI_ReqSetEAPInfo")) return kFail;
  // The block is wrapped as the set-information sub-command of the EAP control request.
  auto params = encodeEapCtrlRequest(
      {IPC_EAP_CTRL_SET_INFO, std::vector<uint8_t>(block.begin(), block.end())});
  if (!params) return kFail;
  auto answer = request(ctx, IPC_REQ_EAP_CTRL, handle, *params, name);
  if (!answer) return kFail;
  auto decoded = decodeEapCtrlAnswer(answer->data);
  // The answer must echo the same sub-command and carry exactly four bytes holding the result.
  // Anything else fails, and the log shows the raw answer size.
  if (!decoded || decoded->sub_command != IPC_EAP_CTRL_SET_INFO || decoded->data.size() != 4) {
    SDK_Log("%s: invalid answer [%zu]\n", name, answer->data.size());
    return kFail;
  }
  auto result = decodeBe32(decoded->data);
  // Only a result of 0 succeeds; the logged value reads 0 when decoding failed.
  if (!result || *result != 0) {
    SDK_Log("%s: result is not success [%u] \n", name, result.value_or(0));
    return kFail;
  }
  return kOk;
}

WIMAX_API_RET CAPI_SetEAPStatus(SdkContext& ctx, uint16_t handle, uint8_t type, uint32_t value) {
  if (!requireOpen(ctx, handle, "CAPI_SetEAPStatus")) return kFail;
  // The init sub-command carries the type and the value. No answer data is inspected beyond
  // IPC_ReqSimple's verdict.
  auto params = encodeEapCtrlRequest({IPC_EAP_CTRL_INIT, encodeEapInit({type, value})});
  if (!params) return kFail;
  return ctx.IPC_ReqSimple(IPC_REQ_EAP_CTRL, handle, "IPC_SetEAPStatus", *params) ? kOk : kFail;
}

// ---- device management ------------------------------------------------------------------------

WIMAX_API_RET CAPI_DMCSetNodeValue(SdkContext& ctx, uint16_t handle, std::string_view uri,
                                   std::string_view value) {
  // Encoding runs before setItem's open check, so an encoding failure returns kFail without
  // logging the handle.
  auto item = encodeDmcNodeValue({std::string(uri), std::string(value)});
  if (!item) return kFail;
  return setItem(ctx, handle, IPC_SET_DMC_NODE_VALUE, *item, "CAPI_DMCSetNodeValue",
                 "IPC_DMCSetNodeValue");
}

WIMAX_API_RET CAPI_DMCAddNode(SdkContext& ctx, uint16_t handle, std::string_view uri,
                              std::string_view value) {
  auto item = encodeDmcNodeValue({std::string(uri), std::string(value)});
  if (!item) return kFail;
  return setItem(ctx, handle, IPC_SET_DMC_ADD_NODE, *item, "CAPI_DMCAddNode", "IPC_DMCAddNode");
}

WIMAX_API_RET CAPI_DMCDrmdSetNode(SdkContext& ctx, uint16_t handle, std::string_view uri,
                                  uint8_t value_type, std::string_view value) {
  // The value type sits between the URI and the value in the encoded node.
  auto item = encodeDmcDrmdNode({std::string(uri), value_type, std::string(value)});
  if (!item) return kFail;
  return setItem(ctx, handle, IPC_SET_DMC_DRMD_SET_NODE, *item, "CAPI_DMCDrmdSetNode",
                 "IPC_DMCDrmdSetNode");
}

WIMAX_API_RET CAPI_DMCTriggerDrmd(SdkContext& ctx, uint16_t handle) {
  // An empty value: the item type alone is the command.
  return setItem(ctx, handle, IPC_SET_DMC_DRMD_TRIGGER, {}, "CAPI_DMCTriggerDrmd",
                 "IPC_DMCTriggerDrmd");
}

WIMAX_API_RET CAPI_DMCTriggerNormal(SdkContext& ctx, uint16_t handle) {
  return setItem(ctx, handle, IPC_SET_DMC_NORMAL_TRIGGER, {}, "CAPI_DMCTriggerNormal",
                 "IPC_DMCTriggerNormal");
}

WIMAX_API_RET CAPI_DMCTriggerFwDlContinue(SdkContext& ctx, uint16_t handle) {
  if (!requireOpen(ctx, handle, "CAPI_DMCTriggerFwDlContinue")) return kFail;
  // The raw result is needed here, so setInformation is called directly instead of setItem.
  auto result =
      setInformation(ctx, handle, IPC_SET_DMC_FW_DL_CONTINUE, {}, "IPC_DMCTriggerFwDlContinue");
  if (!result) return kFail;
  if (*result == 1) return 15;  // a download is under way
  // Any result other than 0 or 1 fails.
  return *result == 0 ? kOk : kFail;
}

WIMAX_API_RET CAPI_DMCTriggerFwUpdateResult(SdkContext& ctx, uint16_t handle,
                                            std::string_view first, std::string_view second,
                                            uint16_t result) {
  // Both strings and the 16-bit result go into one encoded item, and an encoding failure returns
  // before the open check.
  auto item = encodeDmcFwUpdateResult({std::string(first), std::string(second), result});
  if (!item) return kFail;
  return setItem(ctx, handle, IPC_SET_DMC_FW_UPDATE_RESULT, *item, "CAPI_DMCTriggerFwUpdateResult",
                 "IPC_DMCTriggerFwUpdateResult");
}

// ---- modem control messages -------------------------------------------------------------------

bool IPC_ReqWriteHCI(SdkContext& ctx, uint16_t handle, std::span<const uint8_t> packet) {
  // The size limit is checked before the open check, so an oversized packet fails even on a closed
  // handle.
  if (packet.size() > kMaxWriteHciPacket) {
    SDK_Log("Request size is too large [%zu/%zu]\n", packet.size(), kMaxWriteHciPacket);
    return false;
  }
  if (!ctx.isOpen(handle)) {
    SDK_Log("[IPC_ReqWriteHCI]Request device[%d] is not opened \n", handle);
    return false;
  }
  // The message is built with the handle and written as one unit; an encoding failure also returns
  // false.
  auto message = encodeWriteHci(handle, packet);
  return message && ctx.ipc().IPC_Write(*message);
}

}  // namespace wmx::sdk
