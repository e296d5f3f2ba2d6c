#pragma once

// A fake driver host for tests and benchmarks of the connect path: the control device's server
// side for one adapter whose modem goes through network entry at once, and an opener that hands
// the service socket pairs served by it.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ctldev/control_device.h"
#include "platform/ctldev/server.h"
#include "protocol/oid/bytes.h"
#include "protocol/oid/channel.h"
#include "protocol/oid/oid_codes.h"
#include "protocol/oid/records.h"

namespace wmx::test {

using platform::ControlDeviceServer;
using platform::HandleId;
using platform::IoResult;
using platform::ServerRequest;
namespace oid = protocol::oid;

inline constexpr const char* kAdapter = "\\DEVICE\\{A}";
inline constexpr oid::NspId kHome = {0, 0, 1};
inline constexpr oid::Bsid kBase = {0, 0, 1, 0, 0, 1};

inline std::vector<uint8_t> withOid(uint32_t code, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(4 + data.size());
  oid::putU32(out, 0, code);
  std::copy(data.begin(), data.end(), out.begin() + 4);
  return out;
}

// EntryDriver
//
// The driver host's side of the control device for one adapter whose modem connects: a connect
// request plays the statuses of a network entry, up to `stopAfter` when set; a disconnect
// request reports the disconnection; a radio set is reported back as the modem does.
class EntryDriver : public platform::ControlDeviceHandler {
 public:
  void setServer(ControlDeviceServer* server) { server_ = server; }

  void setPresent(bool present) {
    std::lock_guard guard(mutex_);
    present_ = present;
  }

  void stopAfter(uint32_t status) {
    std::lock_guard guard(mutex_);
    stop_after_ = status;
  }

  uint32_t bindWait(HandleId) override { return platform::ERROR_SUCCESS; }

  IoResult queryBinding(HandleId, std::span<const uint8_t> input, uint32_t capacity) override {
    std::lock_guard guard(mutex_);
    std::optional<uint32_t> index = oid::decodeBindingQuery(input);
    if (!index || *index != 0 || !present_) return {platform::ERROR_NO_MORE_ITEMS, {}};
    auto answer = oid::encodeBindingAnswer(0, {kAdapter, "modem A"}, capacity);
    if (!answer) return {platform::ERROR_INSUFFICIENT_BUFFER, {}};
    return {platform::ERROR_SUCCESS, *answer};
  }

  uint32_t openDevice(HandleId handle, std::span<const uint8_t> name) override {
    std::lock_guard guard(mutex_);
    std::optional<std::string> text = oid::decodeDeviceName(name);
    if (!present_ || !text || *text != kAdapter) return platform::ERROR_FILE_NOT_FOUND;
    bound_[handle] = true;
    return platform::ERROR_SUCCESS;
  }

  uint32_t closeDevice(HandleId handle, std::span<const uint8_t>) override {
    std::lock_guard guard(mutex_);
    bound_.erase(handle);
    return platform::ERROR_SUCCESS;
  }

  void queryOid(std::shared_ptr<ServerRequest> request) override {
    std::unique_lock lock(mutex_);
    oid::Decoded<oid::OidBuffer> buffer = oid::decodeOidBuffer(request->input());
    if (!buffer || !present_ || !bound_.count(request->handle())) {
      lock.unlock();
      request->complete(platform::ERROR_INVALID_HANDLE);
      return;
    }
    std::vector<uint8_t> output;
    switch (buffer->oid) {
      case oid::OID_WIMAX_QUERY_DEVICE_INFORMATION: {
        oid::DeviceInformation info;
        info.mac = {0x00, 0x1e, 0x31, 0x00, 0x00, 0x01};
        oid::Subscription home;
        home.home_nsp_id = kHome;
        home.home_nsp_name = oid::textField<128>("Home");
        home.text = oid::textField<128>("user@home");
        info.subscriptions.push_back(home);
        output = withOid(buffer->oid, oid::encodeDeviceInformation(info));
        break;
      }
      case oid::OID_WIMAX_RADIO_STATE:
        output = withOid(buffer->oid, oid::encodeU32Payload(radio_));
        break;
      case oid::OID_WIMAX_ENUMERATE_VISIBLE_NETWORK_LIST: {
        oid::VisibleSubscription nap;
        oid::VisibleNsp nsp;
        nsp.id = kHome;
        nsp.name = oid::textField<128>("Home");
        nap.nsps.push_back(nsp);
        output =
            withOid(buffer->oid,
                    *oid::encodeVisibleNetworkList(std::vector<oid::VisibleSubscription>{nap}));
        break;
      }
      case oid::OID_WIMAX_IHV_EXTENSION:
        break;  // nothing queued
      default:
        lock.unlock();
        request->complete(platform::ERROR_NOT_SUPPORTED);
        return;
    }
    lock.unlock();
    request->complete(platform::ERROR_SUCCESS, output);
  }

  void setOid(std::shared_ptr<ServerRequest> request) override {
    std::unique_lock lock(mutex_);
    oid::Decoded<oid::OidBuffer> buffer = oid::decodeOidBuffer(request->input());
    if (!buffer || !present_ || !bound_.count(request->handle())) {
      lock.unlock();
      request->complete(platform::ERROR_INVALID_HANDLE);
      return;
    }
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> reports;
    if (buffer->oid == oid::OID_WIMAX_RADIO_STATE && buffer->data.size() >= 4) {
      radio_ = oid::getU32(buffer->data, 0);
      reports.push_back(
          {oid::NDIS_STATUS_WIMAX_RADIO_STATE_CHANGE_INDICATION, oid::encodeU32Payload(radio_)});
    } else if (buffer->oid == oid::OID_WIMAX_CONNECT) {
      reports = entry();
    } else if (buffer->oid == oid::OID_WIMAX_DISCONNECT) {
      reports.push_back({oid::NDIS_STATUS_WIMAX_DISCONNECT_INDICATION, {1, 0, 11}});
    }
    std::vector<HandleId> targets;
    for (const auto& [handle, bound] : bound_) targets.push_back(handle);
    lock.unlock();
    request->complete(platform::ERROR_SUCCESS);
    for (const auto& [status, data] : reports) {
      auto status_buffer = oid::encodeStatusBuffer(status, data);
      for (HandleId handle : targets) server_->indicateStatus(handle, *status_buffer);
    }
  }

  void onHandleClosed(HandleId handle) override {
    std::lock_guard guard(mutex_);
    bound_.erase(handle);
  }

 private:
  // The statuses of a whole entry, cut after `stop_after_`. Called with the lock held.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entry() {
    oid::AssociationStart start;
    start.nsp_id = kHome;
    start.bsid = kBase;
    oid::AssociationComplete associated;
    associated.nsp_id = kHome;
    associated.bsid = kBase;
    oid::ConnectComplete complete;
    complete.nsp_id = kHome;
    complete.bsid = kBase;
    const std::vector<uint8_t> ok = oid::encodeU32Payload(0);
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> all = {
        {oid::NDIS_STATUS_WIMAX_CONNECT_START, {}},
        {oid::NDIS_STATUS_WIMAX_ASSOCIATION_START, oid::encodeAssociationStart(start)},
        {oid::NDIS_STATUS_WIMAX_RANGING_START, {}},
        {oid::NDIS_STATUS_WIMAX_RANGING_COMPLETE, ok},
        {oid::NDIS_STATUS_WIMAX_SBC_START, {}},
        {oid::NDIS_STATUS_WIMAX_SBC_COMPLETE, ok},
        {oid::NDIS_STATUS_WIMAX_AUTHENTICATION_START, {}},
        {oid::NDIS_STATUS_WIMAX_AUTHENTICATION_COMPLETE, ok},
        {oid::NDIS_STATUS_WIMAX_REGISTRATION_START, {}},
        {oid::NDIS_STATUS_WIMAX_REGISTRATION_COMPLETE, ok},
        {oid::NDIS_STATUS_WIMAX_DSX_START, {}},
        {oid::NDIS_STATUS_WIMAX_DSX_COMPLETE, ok},
        {oid::NDIS_STATUS_WIMAX_ASSOCIATION_COMPLETE, oid::encodeAssociationComplete(associated)},
        {oid::NDIS_STATUS_WIMAX_CONNECT_COMPLETE, oid::encodeConnectComplete(complete)},
    };
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    for (const auto& report : all) {
      out.push_back(report);
      if (report.first == stop_after_) break;
    }
    return out;
  }

  std::mutex mutex_;
  ControlDeviceServer* server_ = nullptr;
  bool present_ = true;
  uint32_t radio_ = 1;
  uint32_t stop_after_ = 0;
  std::map<HandleId, bool> bound_;
};

// Opens handles as socket pairs served by the test's server.
class PairOpener : public platform::ControlDeviceOpener {
 public:
  explicit PairOpener(ControlDeviceServer& server) : server_(server) {}
  std::unique_ptr<platform::ControlDevice> open(std::string_view, uint32_t& error) override {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
      error = platform::ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    platform::PeerCredentials peer;
    peer.pid = ::getpid();
    peer.uid = ::getuid();
    peer.gid = ::getgid();
    if (server_.adopt(fds[0], peer) == 0) {
      ::close(fds[1]);
      error = platform::ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    return platform::SocketControlDevice::adopt(fds[1]);
  }

 private:
  ControlDeviceServer& server_;
};

}  // namespace wmx::test
