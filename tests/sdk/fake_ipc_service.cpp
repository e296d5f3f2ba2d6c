#include "tests/sdk/fake_ipc_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/ini/ini.h"
#include "platform/paths/paths.h"
#include "protocol/ipc/ipc_items.h"
#include "protocol/ipc/ipc_splitter.h"

namespace wmx::sdk::testing {

using namespace protocol::ipc;

FakeIpcService::FakeIpcService(std::vector<Device> devices) : devices_(std::move(devices)) {}

FakeIpcService::~FakeIpcService() { stop(); }

uint16_t FakeIpcService::start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return port_;
}

bool FakeIpcService::publish(const std::string& path) const {
  platform::paths::makeDirs(platform::paths::parentDir(path));
  return platform::ini::writePrivateProfileString("WIMAX_VALUE", "IPCSrvPort",
                                                  std::to_string(port_), path);
}

void FakeIpcService::stop() {
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(mutex_);
    for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    threads = std::move(threads_);
  }
  for (auto& t : threads) t.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void FakeIpcService::setHook(Hook hook) {
  std::lock_guard guard(mutex_);
  hook_ = std::move(hook);
}

void FakeIpcService::setFailClose(bool fail) {
  std::lock_guard guard(mutex_);
  fail_close_ = fail;
}

int FakeIpcService::requestCount(uint16_t id) const {
  std::lock_guard guard(mutex_);
  auto found = counts_.find(id);
  return found == counts_.end() ? 0 : found->second;
}

void FakeIpcService::send(int client, const std::vector<uint8_t>& bytes) {
  ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeIpcService::broadcast(const std::vector<uint8_t>& bytes) {
  std::lock_guard guard(mutex_);
  for (int c : clients_) send(c, bytes);
}

void FakeIpcService::setDevices(std::vector<Device> devices) {
  std::vector<uint8_t> message;
  {
    std::lock_guard guard(mutex_);
    devices_ = std::move(devices);
    message = *encodeDeviceListIndication(deviceListBytes());
  }
  broadcast(message);
}

std::vector<uint8_t> FakeIpcService::deviceListBytes() const {
  std::vector<DeviceListEntry> entries;
  for (const auto& d : devices_) entries.push_back({d.handle, d.name});
  return encodeDeviceList(entries);
}

FakeIpcService::Device* FakeIpcService::find(uint16_t handle) {
  for (auto& d : devices_) {
    if (d.handle == handle) return &d;
  }
  return nullptr;
}

void FakeIpcService::acceptLoop() {
  while (true) {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard guard(mutex_);
    clients_.insert(client);
    threads_.emplace_back([this, client] { serve(client); });
  }
}

void FakeIpcService::serve(int client) {
  StreamSplitter splitter(Direction::kToService);
  std::vector<uint8_t> buffer(8192);
  while (true) {
    ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    splitter.feed(std::span(buffer.data(), static_cast<size_t>(n)));
    while (true) {
      auto next = splitter.next();
      if (next.status != StreamSplitter::Status::kMessage) break;
      Decoded decoded = decodeMessage(next.bytes, Direction::kToService);
      if (decoded.status == DecodeStatus::kOk) handle(client, decoded.message);
    }
  }
  std::lock_guard guard(mutex_);
  clients_.erase(client);
  for (auto& [handle, set] : openers_) set.erase(client);
  ::close(client);
}

void FakeIpcService::answer(int client, uint8_t request_id, uint16_t handle, uint16_t result) {
  send(client, encodeResult(request_id, handle, result));
}

void FakeIpcService::toOpeners(uint16_t handle, const std::vector<uint8_t>& bytes) {
  for (int c : openers_[handle]) send(c, bytes);
}

void FakeIpcService::handle(int client, const Message& m) {
  Hook hook;
  {
    std::lock_guard guard(mutex_);
    ++counts_[m.id];
    hook = hook_;
  }
  if (hook && hook(client, m)) return;
  std::lock_guard guard(mutex_);
  const uint16_t h = m.device_handle;
  Device* device = find(h);
  bool opened = openers_[h].contains(client);
  auto indication = [&](uint16_t id, std::vector<uint8_t> data) {
    toOpeners(h, *encodeIndication(id, h, data));
  };
  switch (m.id) {
    case IPC_REQ_DEVICE_OPEN:
      if (device == nullptr) return answer(client, m.request_id, h, IPC_RESULT_DEVICE_OPEN_FAIL);
      if (!openers_[h].empty() && !opened) {
        send(client,
             *encodeIndication(IPC_IND_DEVICE_FSM, h,
                               std::vector<uint8_t>{device->main_state, device->conn_state}));
      }
      openers_[h].insert(client);
      return answer(client, m.request_id, h, IPC_RESULT_SUCCESS);
    case IPC_REQ_DEVICE_CLOSE:
      if (fail_close_) return answer(client, m.request_id, h, IPC_RESULT_DEVICE_CLOSE_FAIL);
      openers_[h].erase(client);
      return answer(client, m.request_id, h, IPC_RESULT_SUCCESS);
    case IPC_REQ_POWER_ON:
      if (device == nullptr || !opened) return answer(client, m.request_id, h, 3);
      device->main_state = 3;
      answer(client, m.request_id, h, 0);
      indication(IPC_IND_POWER_STATE, {0});
      indication(IPC_IND_DEVICE_STATUS, {4, 0});
      return;
    case IPC_REQ_POWER_OFF:
    case IPC_REQ_RESET:
      if (device == nullptr || !opened) return answer(client, m.request_id, h, 4);
      device->main_state = 2;
      answer(client, m.request_id, h, 0);
      indication(IPC_IND_POWER_STATE, {1});
      indication(IPC_IND_DEVICE_STATUS, {3, 0});
      return;
    case IPC_REQ_CONNECT:
      if (device == nullptr || !opened) return answer(client, m.request_id, h, 5);
      return connect(client, m, *device);
    case IPC_REQ_DISCONNECT:
      if (device == nullptr || !opened || device->main_state < 4) {
        return answer(client, m.request_id, h, 6);
      }
      device->main_state = 3;
      device->conn_state = 6;
      answer(client, m.request_id, h, 0);
      indication(IPC_IND_DEVICE_STATUS, {4, 0});
      indication(IPC_IND_DISCONNECT_RESULT, {0});
      return;
    case IPC_REQ_SCAN: {
      if (device == nullptr || !opened) return answer(client, m.request_id, h, 7);
      answer(client, m.request_id, h, 0);
      NetworkEntry network{0x000102, 60, 20, 0, "Emulated Home NSP"};
      indication(IPC_IND_SCAN_RESULT, encodeNetworks(std::span(&network, 1), 134));
      return;
    }
    case IPC_REQ_GET_INFORMATION:
      break;
    case IPC_REQ_SET_INFORMATION: {
      auto items = decodeItems(m.data);
      if (device == nullptr || !opened || !items) return answer(client, m.request_id, h, 8);
      for (const auto& item : *items) {
        // Subscription numbers past the two subscriptions are refused.
        if (item.type == IPC_SET_SELECT_PROFILE && (item.value.size() != 4 || item.value[3] > 2)) {
          return answer(client, m.request_id, h, 8);
        }
        set_items_.push_back(item);
      }
      return answer(client, m.request_id, h, 0);
    }
    default:
      return answer(client, m.request_id, h, device != nullptr && opened ? 0 : 8);
  }
  // Get information: one item per requested type, or a failure for the whole request.
  std::vector<Item> items;
  for (uint8_t type : m.data) {
    if (type == IPC_INFORM_DEVICE_LIST) {
      items.push_back({type, deviceListBytes()});
      continue;
    }
    if (device == nullptr || !opened) return answer(client, m.request_id, h, 8);
    bool failed = false;
    std::vector<uint8_t> value = informationItem(type, *device, &failed);
    if (failed) return answer(client, m.request_id, h, 8);
    if (value.empty()) continue;  // not implemented: no item
    items.push_back({type, value});
  }
  send(client, *encodeDataAnswer(IPC_RSP_GET_INFORMATION, m.request_id, h, *encodeItems(items)));
}

void FakeIpcService::setConnectScript(ConnectScript script) {
  std::lock_guard guard(mutex_);
  connect_script_ = std::move(script);
}

std::vector<ConnectParams> FakeIpcService::connectRequests() const {
  std::lock_guard guard(mutex_);
  return connects_;
}

std::vector<Item> FakeIpcService::setItems() const {
  std::lock_guard guard(mutex_);
  return set_items_;
}

// Called with the lock held.
void FakeIpcService::connect(int client, const Message& m, Device& device) {
  const uint16_t h = device.handle;
  auto params = decodeConnectParams(m.data);
  if (!params) return answer(client, m.request_id, h, IPC_RESULT_CONNECT_FAIL);
  connects_.push_back(*params);
  // As the service: only from M_OPEN_ON, and only to an NSP of the last scan.
  if (device.main_state != 3 || params->nsp_name != kNspName) {
    return answer(client, m.request_id, h, IPC_RESULT_CONNECT_FAIL);
  }
  answer(client, m.request_id, h, 0);
  auto indication = [&](uint16_t id, std::vector<uint8_t> data) {
    toOpeners(h, *encodeIndication(id, h, data));
  };
  // Conn states of the stages: C_RNG, C_SBC, C_AUTH, C_REG.
  static constexpr uint8_t kConnState[] = {9, 10, 11, 11, 12, 12, 12, 12};
  device.main_state = 4;
  for (uint8_t progress : connect_script_.progress) {
    device.conn_state = kConnState[progress & 7];
    indication(IPC_IND_DEVICE_STATUS, {6, progress});
  }
  if (!connect_script_.completes) return;
  if (connect_script_.result == 0) {
    device.main_state = 5;
    device.conn_state = 15;
    indication(IPC_IND_DEVICE_STATUS, {7, 0});
  } else {
    device.main_state = 3;
    device.conn_state = 6;
    indication(IPC_IND_DEVICE_STATUS, {4, 0});
  }
  indication(IPC_IND_CONNECT_RESULT, {connect_script_.result});
}

// The value of get-information item `type`; empty for a type the fake does not know. Sets
// `failed` where the service fails the whole request (the device is in the wrong state).
std::vector<uint8_t> FakeIpcService::informationItem(uint8_t type, const Device& device,
                                                     bool* failed) const {
  const bool connected = device.main_state == 5;
  switch (type) {
    case IPC_INFORM_FSM_STATE:
      return {device.main_state, device.conn_state};
    case IPC_INFORM_DEVICE_INFORM: {
      std::vector<uint8_t> value(102, 0);
      const uint8_t hw[] = {1, 2, 3, 4}, asic[] = {5, 6, 7, 8}, rf[] = {9, 10, 11, 12},
                    fw[] = {2, 1, 0, 7, 2, 1, 0, 8}, drv[] = {1, 0, 0, 3},
                    svc[] = {1, 0, 2, 0, 3, 0, 4, 0}, mac[] = {0x00, 0x1E, 0x42, 0x01, 0x02, 0x03};
      std::memcpy(&value[0], hw, 4);
      std::memcpy(&value[16], asic, 4);
      std::memcpy(&value[32], rf, 4);
      std::memcpy(&value[48], fw, 8);
      std::memcpy(&value[64], drv, 4);
      std::memcpy(&value[80], svc, 8);
      std::memcpy(&value[96], mac, 6);
      return value;
    }
    case IPC_INFORM_LINK_STATUS:
      if (device.main_state < 4) break;
      return encodeLinkStatus({2593000, 68, 32, 24, {0x00, 0x00, 0x01, 0x00, 0x00, 0x01}});
    case IPC_INFORM_CONNECTED_NSP_INFORM:
      if (!connected) break;
      return encodeConnectedNspInfo({kNspId, 0xFF, 68, 32, 0, kNspName, "user@fake.test"});
    case IPC_INFORM_STATISTICS: {
      if (!connected) break;
      Statistics stats;
      stats.groups[0] = {1000, 0};
      stats.groups[1] = {2000, 0};
      stats.groups[2] = {10, 0};
      stats.groups[3] = {20, 0};
      return encodeStatistics(stats);
    }
    case IPC_INFORM_NETWORK_LIST: {
      NetworkEntry network{kNspId, 60, 20, 0, kNspName};
      return encodeNetworks(std::span(&network, 1), kVisibleNetworkEntrySize);
    }
    case IPC_INFORM_SUBSCRIPTION_LIST: {
      const SubscriptionEntry entries[] = {{1, kNspId, std::string("user@fake.test:") + kNspName},
                                           {2, 0x000203, "other@fake.test:Other NSP"}};
      return encodeSubscriptions(entries);
    }
    case IPC_INFORM_ROAMING_PARTNERS: {
      const RoamingEntry entries[] = {{0x000203, "000203"}, {0x000304, "000304"}};
      return encodeRoamingPartners(entries);
    }
    case IPC_INFORM_SCAN_MODE:
      return {0};
    default:
      return {};
  }
  *failed = true;
  return {};
}

}  // namespace wmx::sdk::testing
