#pragma once

// A stand-in for the service's IPC server, for testing the SDK library: it listens on loopback,
// publishes its port in Config.ini, and answers the client requests the Common API makes with
// the wire encoders of protocol/ipc, pushing the indications a real service would send (power
// state and device status after a radio switch, machine states to a second opener, the stages of
// a network entry and its result after a connect, the result after a disconnect).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/ipc/ipc_codec.h"
#include "protocol/ipc/ipc_items.h"

namespace wmx::sdk::testing {

class FakeIpcService {
 public:
  struct Device {
    uint16_t handle = 1;
    std::string name;
    uint8_t main_state = 2;  // M_OPEN_OFF
    uint8_t conn_state = 6;  // C_INIT
  };

  // How a connect goes: the connection progress of each stage (status 6), then the result (0:
  // status 7 and result 0; otherwise status 4 and that result), unless it never completes.
  struct ConnectScript {
    std::vector<uint8_t> progress = {0, 1, 3, 5};
    uint8_t result = 0;
    bool completes = true;
  };

  // The one network the fake sees and its subscriptions: connects name it, the lists carry it.
  static constexpr const char* kNspName = "Emulated Home NSP";
  static constexpr uint32_t kNspId = 0x000102;

  // A hook that sees every decoded request first; returns true when it answered it itself.
  using Hook = std::function<bool(int client, const protocol::ipc::Message& request)>;

  explicit FakeIpcService(std::vector<Device> devices);
  ~FakeIpcService();

  // start()
  //
  // Listens on 127.0.0.1 at an ephemeral port and returns it (0 on failure).
  uint16_t start();

  // publish()
  //
  // Writes the port as "IPCSrvPort" of section "WIMAX_VALUE" into the Config.ini at `path`,
  // creating its folder.
  bool publish(const std::string& path) const;

  // stop()
  //
  // Closes the listener and every client and joins the threads.
  void stop();

  void setHook(Hook hook);
  void setFailClose(bool fail);
  void setConnectScript(ConnectScript script);
  // connectRequests()
  //
  // The parameters of every connect request, decoded, in arrival order.
  std::vector<protocol::ipc::ConnectParams> connectRequests() const;
  // setItems()
  //
  // The set-information items that arrived, in arrival order.
  std::vector<protocol::ipc::Item> setItems() const;
  // send()
  //
  // Writes raw bytes to a client.
  void send(int client, const std::vector<uint8_t>& bytes);
  // broadcast()
  //
  // Writes raw bytes to every connected client.
  void broadcast(const std::vector<uint8_t>& bytes);
  // setDevices()
  //
  // Replaces the device list and tells every client (device list indication).
  void setDevices(std::vector<Device> devices);
  // requestCount()
  //
  // How many requests with identifier `id` arrived.
  int requestCount(uint16_t id) const;
  uint16_t port() const { return port_; }

 private:
  void acceptLoop();
  void serve(int client);
  void handle(int client, const protocol::ipc::Message& request);
  void answer(int client, uint8_t request_id, uint16_t handle, uint16_t result);
  void toOpeners(uint16_t handle, const std::vector<uint8_t>& bytes);
  void connect(int client, const protocol::ipc::Message& m, Device& device);
  std::vector<uint8_t> informationItem(uint8_t type, const Device& device, bool* failed) const;
  std::vector<uint8_t> deviceListBytes() const;
  Device* find(uint16_t handle);

  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  std::map<uint16_t, std::set<int>> openers_;
  std::map<uint16_t, int> counts_;
  std::set<int> clients_;
  std::vector<std::thread> threads_;
  Hook hook_;
  bool fail_close_ = false;
  ConnectScript connect_script_;
  std::vector<protocol::ipc::ConnectParams> connects_;
  std::vector<protocol::ipc::Item> set_items_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
};

}  // namespace wmx::sdk::testing
