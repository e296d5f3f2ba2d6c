#pragma once

// A stand-in for the service's IPC server, for testing the SDK library: it listens on loopback,
// publishes its port in Config.ini, and answers the client requests the Common API makes with
// the wire encoders of protocol/ipc, pushing the indications a real service would send (power
// state and device status after a radio switch, machine states to a second opener).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/ipc/ipc_codec.h"

namespace wmx::sdk::testing {

class FakeIpcService {
 public:
  struct Device {
    uint16_t handle = 1;
    std::string name;
    uint8_t main_state = 2;  // M_OPEN_OFF
    uint8_t conn_state = 6;  // C_INIT
  };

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
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
};

}  // namespace wmx::sdk::testing
