#include "service/ipc/ipc_handlers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_items.h"
#include "protocol/ipc/ipc_message.h"
#include "service/core/fsm_core.h"
#include "service/core/trace.h"
#include "service/core/wmdev.h"
#include "service/ipc/ipc_internal.h"
#include "service/ipc/ipc_ops.h"
#include "service/ipc/ipc_server.h"

namespace wmx::svc {

namespace ipc = protocol::ipc;

#define IPC_TRACE(...) SVC_TraceMask(TRACE_MODULE_IPC, kTraceLevel, __VA_ARGS__)

OpenedRef::OpenedRef(StClient* client, uint16_t handle)
    : client_(client), entry_(IPC_GetOpenedWMDevByDevHandle(client, handle)) {}

OpenedRef::~OpenedRef() {
  if (entry_) IPC_ReleaseOpenedWMDev(client_, entry_.get());
}

std::shared_ptr<StWMDev> IPC_FindDevice(StContext* context, uint16_t handle) {
  std::lock_guard guard(context->device_list_mutex);
  for (const auto& device : context->device_list) {
    if (device->deviceHandle() == handle) return device;
  }
  return nullptr;
}

int32_t mainState(StWMDev& device) { return device.fsm(FsmMachine::kMain).curState.load(); }

namespace {

void answer(StClient* client, const ipc::Message& m, uint16_t code) {
  IPC_SendResult(code, client, m.request_id, m.device_handle);
}

// ---- Device open and close --------------------------------------------------------------------

// How long an open waits for the previous close of the device to finish. The close switches the
// radio off and lets the modem settle for 2 s.
constexpr std::chrono::milliseconds kCloseWait{5000};

void IPC_ReqDeviceOpen(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_DEVICE_OPEN_FAIL;
  if (IPC_FindOpenedWMDevByDevHandle(client, m.device_handle)) {
    IPC_TRACE("[IPC]IPC_ReqDeviceOpen: request device[%x] is already opened \n", m.device_handle);
    return answer(client, m, kFail);
  }
  auto device = IPC_FindDevice(client->context, m.device_handle);
  if (!device) {
    IPC_TRACE("[IPC]IPC_ReqDeviceOpen: Can not find request device [%x]\n", m.device_handle);
    return answer(client, m, kFail);
  }
  auto entry = std::make_shared<OpenedDev>();
  entry->pStWMDev = device;
  bool first;
  {
    // The count is decided and raised in one step, so two clients opening at once cannot both
    // take the first-open path.
    std::unique_lock lock(device->openCountMutex);
    if (device->openCount == 0 && device->closePending) {
      // The last opener's close is still queued or running on the Main machine: opening the
      // adapter now would have it closed under this client by that close.
      IPC_TRACE("[IPC]IPC_ReqDeviceOpen: waiting for the device close to finish \n");
      auto deadline = device->clock.now() + kCloseWait;
      if (!device->clock.waitUntil(lock, device->closeDone, deadline,
                                   [&] { return !device->closePending; })) {
        IPC_TRACE("[IPC]IPC_ReqDeviceOpen: device close did not finish \n");
        return answer(client, m, kFail);
      }
    }
    if (device->openCount > 50000) {
      IPC_TRACE("Oops!! : IPC_ReqDeviceOpen invalid ref count [%d]\n", device->openCount);
    }
    first = device->openCount == 0;
    if (first) {
      auto& open = (*client->ops).protOpenDevice;
      if (!open) {
        IPC_TRACE("[IPC]IPC_ReqDeviceOpen: Invalid protocol driver handle\n");
        return answer(client, m, kFail);
      }
      if (open(*device) < 0) {
        IPC_TRACE("[IPC]IPC_ReqDeviceOpen: NIC_ProtOpenDevice fail \n");
        return answer(client, m, kFail);
      }
    } else {
      IPC_TRACE("[IPC]IPC_ReqDeviceOpen: current device is already opened \n");
    }
    device->openCount++;
  }
  IPC_AddNewOpenedWMDev(client, entry);
  if (first) {
    if (FSM_PutEvent(device->fsm(FsmMachine::kMain), AM_Open) != 0) {
      // The device's machines do not run (it is being taken down): the open cannot happen.
      IPC_TRACE("[IPC]IPC_ReqDeviceOpen: AM_Open refused \n");
      IPC_RemoveOpenedWMDev(client, entry);
      {
        std::lock_guard guard(device->openCountMutex);
        if (device->openCount > 0) device->openCount--;
      }
      if (auto& release = (*client->ops).protCloseDevice) release(*device);
      return answer(client, m, kFail);
    }
  } else {
    uint8_t states[2] = {static_cast<uint8_t>(mainState(*device)),
                         static_cast<uint8_t>(device->fsm(FsmMachine::kConn).curState.load())};
    if (auto ind = ipc::encodeIndication(ipc::IPC_IND_DEVICE_FSM, m.device_handle, states)) {
      IPC_Write(client, *ind);
    }
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqDeviceClose(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_DEVICE_CLOSE_FAIL;
  int count;
  {
    std::lock_guard guard(client->openedMutex);
    count = client->openedCount;
  }
  if (count <= 0) {
    IPC_TRACE("[IPC]IPC_ReqDeviceClose: client context has not open context [%d]\n", count);
    return answer(client, m, kFail);
  }
  auto entry = IPC_FindOpenedWMDevByDevHandle(client, m.device_handle);
  if (!entry) {
    IPC_TRACE("[IPC]IPC_ReqDeviceOpen: Can not find request device [%x]\n", m.device_handle);
    return answer(client, m, kFail);
  }
  IPC_RemoveOpenedWMDev(client, entry);
  IPC_CloseOpenedDevice(*client->ops, *entry->pStWMDev);
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

// ---- Radio ------------------------------------------------------------------------------------

void IPC_ReqPowerOn(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_POWER_ON_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqPowerOn: client context has not open context \n");
    return answer(client, m, kFail);
  }
  StWMDev& device = ref.device();
  int32_t state = mainState(device);
  IPC_TRACE("[IPC]IPC_ReqPowerOn: MainState[%d] \n", state);
  if (state != M_OPEN_OFF) {
    IPC_TRACE("[IPC]IPC_ReqPowerOn: Not avaliable state [%d] \n", state);
    return answer(client, m, kFail);
  }
  if (device.hwRadioOff) {
    IPC_TRACE("[IPC] Skip IPC_ReqPowerOn, Because of HW RADIO OFF\n");
    return answer(client, m, kFail);
  }
  device.lastSlideBarValue = 0;
  auto& set = (*client->ops).setRFState;
  if (!set || set(device, 0) < 0) {
    IPC_TRACE("[IPC]IPC_ReqPowerOn: SetRfState fail \n");
    return answer(client, m, kFail);
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqPowerOff(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_POWER_OFF_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqPowerOff: client context has not open context \n");
    return answer(client, m, kFail);
  }
  StWMDev& device = ref.device();
  int32_t state = mainState(device);
  if (state == M_INIT) {
    IPC_TRACE("[IPC]IPC_ReqPowerOff: Not avaliable state [%d] \n", state);
    return answer(client, m, kFail);
  }
  device.lastSlideBarValue = 1;
  auto& set = (*client->ops).setRFState;
  if (!set || set(device, 1) < 0) {
    IPC_TRACE("[IPC]IPC_ReqPowerOff: SetRfState fail \n");
    return answer(client, m, kFail);
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

// ---- Modem messages ---------------------------------------------------------------------------

// A modem control message: code (2), length (2), body.
std::vector<uint8_t> hciMessage(uint16_t code, std::span<const uint8_t> body) {
  std::vector<uint8_t> out(4 + body.size());
  out[0] = static_cast<uint8_t>(code >> 8);
  out[1] = static_cast<uint8_t>(code);
  out[2] = static_cast<uint8_t>(body.size() >> 8);
  out[3] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

int writeHci(const IpcOps& ops, StWMDev& device, std::span<const uint8_t> message) {
  auto& write = ops.writeHci;
  return write ? write(device, message) : -1;
}

void IPC_ReqWriteHCI(StClient* client, const ipc::Message& m) {
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqWriteHCI: open context is null\n");
    return;
  }
  if (writeHci(*client->ops, ref.device(), m.data) < 0) IPC_TRACE("[IPC]IPC_ReqWriteHCI fail \n");
}

void IPC_ReqRefreshConfig(StClient* client, const ipc::Message& m) {
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqRefreshConfig: client open wimax device context is null \n");
    return answer(client, m, ipc::IPC_RESULT_REFRESH_CONFIG_FAIL);
  }
  if (auto& refresh = (*client->ops).refreshEapConfig) refresh(ref.device());
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqExtCommand(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_EXT_CMD_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqExtCommand: client open wimax device context is null \n");
    return answer(client, m, kFail);
  }
  static constexpr uint16_t kCodes[] = {0x0105, 0x0106, 0x0103, 0x0104};
  int command = m.data.size() == 1 ? m.data[0] : -1;
  if (command < 1 || command > 4) {
    IPC_TRACE("[IPC_ReqExtCommand]Unknown extension command [%d] \n", command);
    return answer(client, m, kFail);
  }
  if (writeHci(*client->ops, ref.device(), hciMessage(kCodes[command - 1], {})) < 0) {
    IPC_TRACE("[IPC_ReqExtCommand]NIC_WriteHCI fail \n");
    return answer(client, m, kFail);
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqSetArmCapability(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_ARM_DSX_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqSetArmCapability : client context has not open context \n");
    return answer(client, m, kFail);
  }
  auto capability = ipc::decodeBe32(m.data);
  if (!capability) {
    IPC_TRACE("[IPC_ReqSetArmCapability] Invalid size[%d/%d]\n", static_cast<int>(m.data.size()),
              4);
    return answer(client, m, kFail);
  }
  auto& set = (*client->ops).setArmCapability;
  if (!set || set(ref.device(), *capability) < 0) {
    IPC_TRACE("[IPC_ReqSetArmCapability] NIC_SetArmCapability fail\n");
    return answer(client, m, kFail);
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqSetDSxRequest(StClient* client, const ipc::Message& m) {
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqSetDSxRequest : client context has not open context \n");
    return answer(client, m, ipc::IPC_RESULT_ARM_DSX_FAIL);
  }
  if (writeHci(*client->ops, ref.device(), hciMessage(0x0322, m.data)) < 0) {
    IPC_TRACE("[IPC_ReqSetDSxRequest]: failed NIC_WriteHCI \n");
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

// ---- EAP and UICC -----------------------------------------------------------------------------

void sendEapAnswer(StClient* client, const ipc::Message& m, const ipc::EapCtrlAnswer& data) {
  auto bytes = ipc::encodeEapCtrlAnswer(data);
  if (!bytes) return;
  if (auto message =
          ipc::encodeDataAnswer(ipc::IPC_RSP_EAP_CTRL, m.request_id, m.device_handle, *bytes)) {
    IPC_Write(client, *message);
  }
}

void IPC_EAPCtrl(StClient* client, const ipc::Message& m) {
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_EAPCtrl: client open wimax device context is null \n");
    return;
  }
  StWMDev& device = ref.device();
  auto request = ipc::decodeEapCtrlRequest(m.data);
  if (!request) return sendEapAnswer(client, m, {});
  const IpcOps& ops = *client->ops;
  switch (request->sub_command) {
    case ipc::IPC_EAP_CTRL_GET_STATUS: {
      std::vector<uint8_t> status;
      constexpr size_t kStatusMax = 100;
      if (request->data.empty() || !ops.getEapStatus ||
          ops.getEapStatus(device, request->data[0], &status) < 0 || status.size() > kStatusMax) {
        status.clear();
      }
      return sendEapAnswer(client, m, {request->sub_command, status});
    }
    case ipc::IPC_EAP_CTRL_INIT: {
      auto init = ipc::decodeEapInit(request->data);
      if (init && ops.setEapInit) ops.setEapInit(device, init->parameter, init->value);
      return answer(client, m, ipc::IPC_RESULT_SUCCESS);
    }
    case ipc::IPC_EAP_CTRL_SET_INFO: {
      uint32_t result = 0xFFFFFFFFu;
      if (request->data.size() >= 4) {
        IpcEapInfo info;
        info.kind = request->data[0];
        info.field = static_cast<uint16_t>((request->data[1] << 8) | request->data[2]);
        info.flag = request->data[3];
        info.info.assign(request->data.begin() + 4, request->data.end());
        if (ops.setEapInfo) result = ops.setEapInfo(device, info);
      }
      return sendEapAnswer(client, m, {request->sub_command, ipc::encodeBe32(result)});
    }
    default:
      return sendEapAnswer(client, m, {});
  }
}

void IPC_ReqConnectUICCReader(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_UICC_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqConnectUICCReader: open context is null\n");
    return answer(client, m, kFail);
  }
  StWMDev& device = ref.device();
  const IpcOps& ops = *client->ops;
  int result;
  {
    std::lock_guard guard(device.uiccMutex);
    if (ops.uiccReaderMissing && ops.uiccReaderMissing(device)) {
      IPC_TRACE("[IPC]IPC_ReqConnectUICCReader: UICC Reader reader not set\n");
      result = -1;
    } else {
      result = ops.usimInit ? ops.usimInit(device) : -1;
      if (result < 0) IPC_TRACE("[IPC]IPC_ReqConnectUICCReader: EAP USIM Init fail\n");
    }
  }
  answer(client, m, result < 0 ? kFail : ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqDisconnectUICCReader(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_UICC_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqDisconnectUICCReader: open context is null\n");
    return answer(client, m, kFail);
  }
  StWMDev& device = ref.device();
  int result;
  {
    std::lock_guard guard(device.uiccMutex);
    auto& exit = (*client->ops).usimExit;
    result = exit ? exit(device) : -1;
  }
  if (result < 0) IPC_TRACE("[IPC]IPC_ReqConnectUICCReader: EAP USIM exit fail\n");
  answer(client, m, result < 0 ? kFail : ipc::IPC_RESULT_SUCCESS);
}

// ---- Subscriptions and configuration ----------------------------------------------------------

void IPC_IsActivatedProfile(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_ACTIVATED_PROFILE_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC_ReqConnect] client open wimax device context is null \n");
    return answer(client, m, kFail);
  }
  StWMDev& device = ref.device();
  auto number = ipc::decodeBe32(m.data);
  if (!number) {
    IPC_TRACE("[IPC_IsActivatedProfile] invalid receive buf size [%d/%d] \n",
              static_cast<int>(m.data.size()), 4);
    return answer(client, m, kFail);
  }
  if (*number == 0) return answer(client, m, ipc::IPC_RESULT_SUCCESS);
  int n = static_cast<int>(*number & 0xFF);
  const IpcOps& ops = *client->ops;
  int count = ops.subscriptionCount ? ops.subscriptionCount(device) : 0;
  bool sf_mode = ops.sfMode && ops.sfMode(device) == 1;
  std::optional<uint8_t> flag;
  // The flag is read only for a subscription that exists, whatever the mode says.
  if (n >= 1 && (sf_mode || n <= count) && ops.activatedFlag)
    flag = ops.activatedFlag(device, n - 1);
  if (!flag) {
    IPC_TRACE("[NIC]NIC_Connect: invalid subscription number[%d] \n", n);
    return answer(client, m, kFail);
  }
  uint8_t data[1] = {*flag};
  if (auto message = ipc::encodeDataAnswer(ipc::IPC_RSP_IS_ACTIVATED_PROFILE, m.request_id,
                                           m.device_handle, data)) {
    IPC_Write(client, *message);
  }
}

void IPC_GetConfigInfo(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_CONFIG_NOT_OPENED;
  OpenedRef ref(client, m.device_handle);
  auto& mac_of = (*client->ops).macAddress;
  std::optional<std::array<uint8_t, 6>> mac;
  if (ref && mac_of) mac = mac_of(ref.device());
  if (!mac) {
    IPC_TRACE("[IPC_GetConfigInfo] client open wimax device context is null \n");
    return answer(client, m, kFail);
  }
  std::vector<uint8_t> items;
  if (client->ops->getConfigInfo) client->ops->getConfigInfo(*mac, m.data, &items);
  auto message =
      ipc::encodeDataAnswer(ipc::IPC_RSP_GET_CONFIG_INFO, m.request_id, m.device_handle, items);
  if (!message) return answer(client, m, kFail);
  IPC_Write(client, *message);
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_SetConfingInfo(StClient* client, const ipc::Message& m) {
  OpenedRef ref(client, m.device_handle);
  auto& mac_of = (*client->ops).macAddress;
  std::optional<std::array<uint8_t, 6>> mac;
  if (ref && mac_of) mac = mac_of(ref.device());
  if (!mac) {
    IPC_TRACE("[IPC_SetConfingInfo] client open wimax device context is null \n");
    return answer(client, m, ipc::IPC_RESULT_CONFIG_NOT_OPENED);
  }
  if (client->ops->setConfigInfo) client->ops->setConfigInfo(*mac, m.data);
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

// ---- Connection and scan ----------------------------------------------------------------------

void IPC_ReqConnect(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_CONNECT_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC_ReqConnect] client open wimax device context is null \n");
    return answer(client, m, kFail);
  }
  StWMDev& device = ref.device();
  if (m.data.size() != ipc::kConnectParamsSize) {
    IPC_TRACE("[IPC_ReqConnect] invalid receive buf size [%d/%d] \n",
              static_cast<int>(m.data.size()), static_cast<int>(ipc::kConnectParamsSize));
    return answer(client, m, kFail);
  }
  auto params = ipc::decodeConnectParams(m.data);
  if (!params || params->nsp_name.empty()) {
    IPC_TRACE("[IPC_ReqConnect] invalid Nsp name \n");
    return answer(client, m, kFail);
  }
  int32_t state = mainState(device);
  if (state != M_OPEN_ON) {
    IPC_TRACE("[IPC]IPC_ReqConnect: Invalid main state [%d]\n", state);
    return answer(client, m, kFail);
  }
  auto& connect = (*client->ops).connect;
  if (!connect || connect(device, params->nsp_name, params->subscription) < 0) {
    IPC_TRACE("[IPC]NIC_Connect fail \n");
    return answer(client, m, kFail);
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqDisconnect(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_DISCONNECT_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqDisconnect: client open wimax device context is null \n");
    return answer(client, m, kFail);
  }
  StWMDev& device = ref.device();
  int32_t state = mainState(device);
  if (state != M_CONNECTING && state != M_CONNECTED) {
    IPC_TRACE("[IPC]IPC_ReqDisconnect: Invalid main state [%d]\n", state);
    return answer(client, m, kFail);
  }
  auto& disconnect = (*client->ops).disconnect;
  if (!disconnect || disconnect(device) < 0) {
    IPC_TRACE("[IPC]NIC_Disconnect fail \n");
    return answer(client, m, kFail);
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqScan(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_SCAN_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqScan: client open wimax device context is null \n");
    return answer(client, m, kFail);
  }
  StWMDev& device = ref.device();
  if (m.data.size() != 1) {
    IPC_TRACE("[IPC]IPC_ReqScan: invalid buf length [%d/%d] \n", static_cast<int>(m.data.size()),
              1);
    return answer(client, m, kFail);
  }
  uint8_t type = m.data[0];
  IPC_TRACE("[IPC]IPC_ReqScan: reqeust scan type is [%d] \n", type);
  FsmCore& scan = device.fsm(FsmMachine::kScan);
  int32_t state = scan.curState.load();
  if (state != S_MANUAL) {
    IPC_TRACE("[IPC]IPC_ReqScan: Invalid scan state [%d]\n", state);
    return answer(client, m, kFail);
  }
  if (type == ipc::IPC_SCAN_WIDE) {
    FSM_PutEvent(scan, AS_WideScan);
  } else if (type == ipc::IPC_SCAN_SUBSCRIPTION) {
    FSM_PutEvent(scan, AS_SubscriptionScan);
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqScanCancel(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_SCAN_CANCEL_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqScanCancel: client open wimax device context is null \n");
    return answer(client, m, kFail);
  }
  FsmCore& scan = ref.device().fsm(FsmMachine::kScan);
  int32_t state = scan.curState.load();
  if (state != S_WIDE_SCANNING) {
    IPC_TRACE("[IPC]IPC_ReqScanCancel: Invalid scan state [%d]\n", state);
    return answer(client, m, kFail);
  }
  FSM_PutEvent(scan, AS_WideScanCancel);
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqResetToDefaultXML(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_RESET_DEFAULT_XML_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqResetToDefaultXML: client context has not open context \n");
    return answer(client, m, kFail);
  }
  auto& reset = (*client->ops).recoveryToDefaultXml;
  if (!reset || reset(ref.device()) < 0) {
    IPC_TRACE("[IPC]IPC_ReqResetToDefaultXML: NIC_RecoveryToDefaultXML fail \n");
    return answer(client, m, kFail);
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

// ---- The modem's store ------------------------------------------------------------------------

// The images a client may read: the tree and the certificates. The EAP parameters hold
// passwords and never leave the service.
bool clientReadable(uint16_t type) {
  return type == 0x0100 || (type >= 0x0101 && type <= 0x0104) || type == 0x0106;
}

void IPC_ReqGetStoredImage(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_STORED_IMAGE_FAIL;
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqGetStoredImage: client context has not open context \n");
    return answer(client, m, kFail);
  }
  std::optional<uint16_t> type = ipc::decodeStoredImageRequest(m.data);
  if (!type || !clientReadable(*type)) {
    IPC_TRACE("[IPC_ReqGetStoredImage] Invalid request [%d/%x]\n", static_cast<int>(m.data.size()),
              type.value_or(0));
    return answer(client, m, kFail);
  }
  auto& read = (*client->ops).readStoredImage;
  std::vector<uint8_t> content;
  if (!read || read(ref.device(), *type, &content) < 0) {
    IPC_TRACE("[IPC_ReqGetStoredImage] image %x not read\n", *type);
    return answer(client, m, kFail);
  }
  std::vector<std::vector<uint8_t>> pieces = ipc::encodeStoredImagePieces(content);
  if (pieces.empty()) return answer(client, m, kFail);
  for (const std::vector<uint8_t>& piece : pieces) {
    auto message =
        ipc::encodeDataAnswer(ipc::IPC_RSP_STORED_IMAGE, m.request_id, m.device_handle, piece);
    if (!message || IPC_Write(client, *message) < 0) return;
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

void IPC_ReqSetStoredTree(StClient* client, const ipc::Message& m) {
  constexpr uint16_t kFail = ipc::IPC_RESULT_STORED_IMAGE_FAIL;
  auto drop = [&] {
    std::vector<uint8_t>().swap(client->stagedTree);
    client->stagedTreeTotal = 0;
  };
  OpenedRef ref(client, m.device_handle);
  if (!ref) {
    IPC_TRACE("[IPC]IPC_ReqSetStoredTree: client context has not open context \n");
    drop();
    return answer(client, m, kFail);
  }
  std::optional<ipc::StoredTreePiece> piece = ipc::decodeStoredTreePiece(m.data);
  if (!piece) {
    IPC_TRACE("[IPC_ReqSetStoredTree] Invalid piece [%d]\n", static_cast<int>(m.data.size()));
    drop();
    return answer(client, m, kFail);
  }
  if (piece->offset == 0) {
    drop();
    client->stagedTreeTotal = piece->total;
    client->stagedTreeDevice = m.device_handle;
  }
  // Pieces of one text, in order, for one device; anything else starts over.
  if (client->stagedTreeDevice != m.device_handle || client->stagedTreeTotal != piece->total ||
      client->stagedTree.size() != piece->offset) {
    IPC_TRACE("[IPC_ReqSetStoredTree] piece at [%u] of [%u] does not follow [%d]\n", piece->offset,
              piece->total, static_cast<int>(client->stagedTree.size()));
    drop();
    return answer(client, m, kFail);
  }
  client->stagedTree.insert(client->stagedTree.end(), piece->data.begin(), piece->data.end());
  if (client->stagedTree.size() < client->stagedTreeTotal) {
    return answer(client, m, ipc::IPC_RESULT_SUCCESS);
  }
  std::vector<uint8_t> text = std::move(client->stagedTree);
  drop();
  auto& write = (*client->ops).writeStoredTree;
  if (!write || write(ref.device(), text, (piece->flags & ipc::kStoredTreeRestart) != 0) < 0) {
    IPC_TRACE("[IPC_ReqSetStoredTree] tree of [%d] bytes not written\n",
              static_cast<int>(text.size()));
    return answer(client, m, kFail);
  }
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

// ---- Service ----------------------------------------------------------------------------------

void IPC_IsServiceDReady(StClient* client, const ipc::Message& m) {
  IPC_SendResult(ipc::IPC_RESULT_SUCCESS, client, m.request_id,
                 ipc::IPC_MSG_NONE_DEVICE_HANDLE_VALUE);
}

void IPC_SetUseDebugLog(StClient* client, const ipc::Message& m) {
  if (client->ops->setUseSaveDebugLog) client->ops->setUseSaveDebugLog(m.value);
  IPC_SendResult(ipc::IPC_RESULT_SUCCESS, client, m.request_id,
                 ipc::IPC_MSG_NONE_DEVICE_HANDLE_VALUE);
}

void IPC_ReqNull(StClient* client, const ipc::Message& m) {
  answer(client, m, ipc::IPC_RESULT_SUCCESS);
}

using Handler = void (*)(StClient*, const ipc::Message&);

Handler findHandler(uint16_t id) {
  switch (id) {
    case ipc::IPC_REQ_DEVICE_OPEN:
      return IPC_ReqDeviceOpen;
    case ipc::IPC_REQ_DEVICE_CLOSE:
      return IPC_ReqDeviceClose;
    case ipc::IPC_REQ_POWER_ON:
      return IPC_ReqPowerOn;
    case ipc::IPC_REQ_POWER_OFF:
      return IPC_ReqPowerOff;
    case ipc::IPC_REQ_RESET:
      return IPC_ReqPowerOff;
    case ipc::IPC_REQ_SET_INFORMATION:
      return IPC_ReqSetInformation;
    case ipc::IPC_REQ_GET_INFORMATION:
      return IPC_ReqGetInformation;
    case ipc::IPC_REQ_NULL:
      return IPC_ReqNull;
    case ipc::IPC_REQ_WRITE_HCI:
      return IPC_ReqWriteHCI;
    case ipc::IPC_REQ_REFRESH_CONFIG:
      return IPC_ReqRefreshConfig;
    case ipc::IPC_REQ_EXT_CMD:
      return IPC_ReqExtCommand;
    case ipc::IPC_REQ_SET_ARM_CAPABILITY:
      return IPC_ReqSetArmCapability;
    case ipc::IPC_REQ_EAP_CTRL:
      return IPC_EAPCtrl;
    case ipc::IPC_REQ_CONNECT_UICC_READER:
      return IPC_ReqConnectUICCReader;
    case ipc::IPC_REQ_DISCONNECT_UICC_READER:
      return IPC_ReqDisconnectUICCReader;
    case ipc::IPC_REQ_SET_DSX_REQUEST:
      return IPC_ReqSetDSxRequest;
    case ipc::IPC_REQ_IS_ACTIVATED_PROFILE:
      return IPC_IsActivatedProfile;
    case ipc::IPC_REQ_GET_CONFIG_INFO:
      return IPC_GetConfigInfo;
    case ipc::IPC_REQ_SET_CONFIG_INFO:
      return IPC_SetConfingInfo;
    case ipc::IPC_REQ_CONNECT:
      return IPC_ReqConnect;
    case ipc::IPC_REQ_DISCONNECT:
      return IPC_ReqDisconnect;
    case ipc::IPC_REQ_SCAN:
      return IPC_ReqScan;
    case ipc::IPC_REQ_SCAN_CANCEL:
      return IPC_ReqScanCancel;
    case ipc::IPC_REQ_RESET_TO_DEFAULT_XML:
      return IPC_ReqResetToDefaultXML;
    case ipc::IPC_REQ_GET_STORED_IMAGE:
      return IPC_ReqGetStoredImage;
    case ipc::IPC_REQ_SET_STORED_TREE:
      return IPC_ReqSetStoredTree;
    case ipc::IPC_REQ_SERVICE_CHECK:
      return IPC_IsServiceDReady;
    case ipc::IPC_REQ_SET_USE_DEBUG_LOG:
      return IPC_SetUseDebugLog;
    default:
      return nullptr;
  }
}

}  // namespace

size_t IPC_RcvIPCMsg(StClient* client, ipc::StreamSplitter& splitter) {
  while (true) {
    auto next = splitter.next();
    if (next.status == ipc::StreamSplitter::Status::kNeedMore) break;
    if (next.status == ipc::StreamSplitter::Status::kFramingError) {
      // A length no request can have: the stream is out of step and its bytes were dropped.
      IPC_TRACE("[IPC_RcvIPCMsg] remain size[%d] is short than IPC msg length[%d] \n",
                static_cast<int>(splitter.buffered()), static_cast<int>(next.head.length));
      continue;
    }
    dumpMessages("IPC_RcvIPCMsg (Recv from SDK)", next.bytes);
    auto decoded = ipc::decodeMessage(next.bytes, ipc::Direction::kToService);
    if (decoded.status == ipc::DecodeStatus::kUnknownCategory) {
      IPC_TRACE("[IPC]IPC_RcvIPCMsg: Unknown category [%d] \n", ipc::categoryOf(decoded.head.id));
      continue;
    }
    Handler handler = findHandler(decoded.head.id);
    if (handler == nullptr || (decoded.status != ipc::DecodeStatus::kOk &&
                               decoded.status != ipc::DecodeStatus::kBadSize)) {
      IPC_TRACE("[IPC]IPC_RcvIPCMsg: Unknown IPC cmd [%x] \n", decoded.head.id);
      continue;
    }
    // kBadSize still carries valid fixed fields: the handler checks the parameters and answers
    // the request's failure code.
    handler(client, decoded.message);
  }
  return splitter.buffered();
}

}  // namespace wmx::svc
