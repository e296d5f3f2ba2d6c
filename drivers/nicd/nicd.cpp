#include "drivers/nicd/nicd.h"

#include <cstdio>
#include <cstring>

#include "drivers/nicd/host_rules.h"
#include "platform/ctldev/socket_path.h"
#include "platform/ip/adapter_site.h"
#include "protocol/oid/channel.h"

namespace wmx::nicd {

namespace {

// The product ids of the modem's CD-ROM personality, and the bit that marks its boot loader:
// both belong to the initialization driver.
constexpr uint16_t kCdromProductIds[] = {0x7C40, 0x7D40, 0x7E40, 0x7F40};
constexpr uint16_t kBootLoaderProductBit = 0x0020;

std::vector<uint8_t> oidBuffer(uint32_t oid, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(4 + data.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(oid >> (8 * i));
  std::copy(data.begin(), data.end(), out.begin() + 4);
  return out;
}

}  // namespace

NicDaemon::NicDaemon(NicDaemonOptions options)
    : options_(std::move(options)),
      allocator_(faults_),
      work_(faults_),
      timers_(platform::systemClock()),
      driver_log_("wmxusbnic"),
      env_{faults_, allocator_, work_, timers_, driver_log_, platform::systemClock()} {
  driver_log_.setLevel(options_.debug_level);
}

NicDaemon::~NicDaemon() { stop(); }

void NicDaemon::log(const std::string& line) {
  std::fprintf(stderr, "wmxusbnicd: %s\n", line.c_str());
}

bool NicDaemon::wanted(const platform::UsbDeviceDescriptor& descriptor) const {
  if (descriptor.vendor_id != options_.vendor_id) return false;
  for (uint16_t id : kCdromProductIds) {
    if (descriptor.product_id == id) return false;
  }
  return (descriptor.product_id & kBootLoaderProductBit) == 0;
}

bool NicDaemon::start(std::string* error) {
  auto path = platform::controlDevicePath(options_.device_name);
  if (!path) {
    *error = "bad control device name '" + options_.device_name + "'";
    return false;
  }
  platform::UsbBusOptions bus_options;
  bus_ = platform::openUsbBus(bus_options, error);
  if (!bus_) return false;

  platform::ControlDeviceServerOptions server_options;
  server_options.peer_check = options_.peer_check;
  server_options.log = [this](std::string_view line) { log(std::string(line)); };
  server_ = std::make_unique<platform::ControlDeviceServer>(*this, server_options);
  if (!server_->listen(*path)) {
    *error = "cannot serve " + *path + ": " + std::strerror(errno);
    server_.reset();
    bus_.reset();
    return false;
  }

  {
    std::lock_guard guard(events_mutex_);
    for (const auto& info : bus_->enumerate()) initial_pending_.insert(info.id);
  }
  bus_thread_ = std::thread([this] { busLoop(); });
  watch_ = bus_->watch({[this](const platform::UsbDeviceInfo& info) {
                          std::lock_guard guard(events_mutex_);
                          events_.push_back({true, info});
                          events_cv_.notify_all();
                        },
                        [this](const std::string& id) {
                          std::lock_guard guard(events_mutex_);
                          events_.push_back({false, {id, {}}});
                          events_cv_.notify_all();
                        }});
  log("serving " + *path);
  return true;
}

void NicDaemon::stop() {
  if (bus_ && watch_ >= 0) {
    bus_->unwatch(watch_);
    watch_ = -1;
  }
  {
    std::lock_guard guard(events_mutex_);
    stopping_ = true;
  }
  events_cv_.notify_all();
  settled_cv_.notify_all();
  if (bus_thread_.joinable()) bus_thread_.join();
  // No new request reaches an adapter once the handles are closed.
  if (server_) server_->stop();
  std::vector<std::shared_ptr<NicAdapter>> adapters;
  {
    std::lock_guard guard(mutex_);
    adapters.swap(adapters_);
    opened_.clear();
  }
  for (auto& adapter : adapters) adapter->stop(false);
  adapters.clear();
  server_.reset();
  bus_.reset();
}

// ---------------------------------------------------------------------------------------------
// The bus

void NicDaemon::busLoop() {
  for (;;) {
    BusEvent event;
    {
      std::unique_lock lock(events_mutex_);
      events_cv_.wait(lock, [this] { return stopping_ || !events_.empty(); });
      if (stopping_) return;
      event = std::move(events_.front());
      events_.pop_front();
    }
    if (event.arrived) {
      bind(event.info);
    } else {
      unbind(event.info.id);
    }
    settled(event.info.id);
  }
}

void NicDaemon::settled(const std::string& id) {
  std::lock_guard guard(events_mutex_);
  if (initial_pending_.erase(id) != 0 && initial_pending_.empty()) settled_cv_.notify_all();
}

void NicDaemon::bind(const platform::UsbDeviceInfo& info) {
  if (!wanted(info.descriptor)) return;
  platform::UsbStatus status = platform::UsbStatus::kSuccess;
  auto device = bus_->open(info.id, &status);
  if (!device) {
    log("cannot open " + info.id + ": " + platform::usbStatusName(status));
    return;
  }
  auto adapter = std::make_shared<NicAdapter>(
      env_, std::move(device),
      [this](NicAdapter& from, NtStatus code, std::span<const uint8_t> buffer) {
        forwardStatus(&from, code, buffer);
      },
      [this](const std::string& line) { log(line); });
  std::string error;
  if (!adapter->start(options_.tap, &error)) {
    log("cannot bind " + info.id + ": " + error);
    return;
  }
  {
    std::lock_guard guard(mutex_);
    adapters_.push_back(adapter);
  }
  log("bound " + info.id + " as " + adapter->interfaceName() + " " + bindingName(adapter->mac()));
  // The service runs the adapter's DHCP client where its interface lives.
  if (!platform::ip::recordAdapterSite(bindingName(adapter->mac()),
                                       {adapter->interfaceName(), options_.tap.netns}, &error)) {
    log("cannot record the interface of " + info.id + ": " + error);
  }
  server_->notifyPnpChange();
}

void NicDaemon::unbind(const std::string& id) {
  std::shared_ptr<NicAdapter> gone;
  {
    std::lock_guard guard(mutex_);
    for (auto it = adapters_.begin(); it != adapters_.end(); ++it) {
      if ((*it)->usbId() == id) {
        gone = *it;
        adapters_.erase(it);
        break;
      }
    }
  }
  if (!gone) return;
  log("removed " + id + " (" + gone->interfaceName() + ")");
  server_->notifyPnpChange();
  gone->stop(true);
}

// ---------------------------------------------------------------------------------------------
// The control device

void NicDaemon::forwardStatus(const NicAdapter* adapter, NtStatus status,
                              std::span<const uint8_t> buffer) {
  std::vector<platform::HandleId> handles;
  {
    std::lock_guard guard(mutex_);
    for (const auto& [handle, opened] : opened_) {
      if (opened.get() == adapter) handles.push_back(handle);
    }
  }
  if (handles.empty()) return;
  auto encoded = protocol::oid::encodeStatusBuffer(status, buffer);
  if (!encoded) {
    log("status indication too long to forward");
    return;
  }
  for (platform::HandleId handle : handles) {
    if (server_->indicateStatus(handle, *encoded) == platform::StatusDelivery::kQueuedDropping) {
      log("handle " + std::to_string(handle) + " lost its oldest status indication");
    }
  }
}

uint32_t NicDaemon::bindWait(platform::HandleId) {
  std::unique_lock lock(events_mutex_);
  settled_cv_.wait_for(lock, options_.bind_wait,
                       [this] { return stopping_ || initial_pending_.empty(); });
  return platform::ERROR_SUCCESS;
}

platform::IoResult NicDaemon::queryBinding(platform::HandleId, std::span<const uint8_t> input,
                                           uint32_t output_capacity) {
  auto index = protocol::oid::decodeBindingQuery(input);
  if (!index) return {platform::ERROR_INVALID_PARAMETER, {}};
  std::shared_ptr<NicAdapter> adapter;
  {
    std::lock_guard guard(mutex_);
    if (*index >= adapters_.size()) return {platform::ERROR_NO_MORE_ITEMS, {}};
    adapter = adapters_[*index];
  }
  protocol::oid::Binding binding{bindingName(adapter->mac()), adapter->interfaceName()};
  auto answer = protocol::oid::encodeBindingAnswer(*index, binding, output_capacity);
  if (!answer) return {platform::ERROR_INSUFFICIENT_BUFFER, {}};
  return {platform::ERROR_SUCCESS, std::move(*answer)};
}

uint32_t NicDaemon::openDevice(platform::HandleId handle, std::span<const uint8_t> raw) {
  auto name = protocol::oid::decodeDeviceName(raw);
  if (!name) return platform::ERROR_INVALID_PARAMETER;
  std::lock_guard guard(mutex_);
  if (opened_.count(handle) != 0) return platform::ERROR_BUSY;
  for (const auto& adapter : adapters_) {
    if (bindingName(adapter->mac()) == *name) {
      opened_[handle] = adapter;
      return platform::ERROR_SUCCESS;
    }
  }
  return platform::ERROR_FILE_NOT_FOUND;
}

uint32_t NicDaemon::closeDevice(platform::HandleId handle, std::span<const uint8_t> raw) {
  auto name = protocol::oid::decodeDeviceName(raw);
  if (!name) return platform::ERROR_INVALID_PARAMETER;
  std::lock_guard guard(mutex_);
  auto it = opened_.find(handle);
  if (it == opened_.end() || bindingName(it->second->mac()) != *name) {
    return platform::ERROR_INVALID_PARAMETER;
  }
  opened_.erase(it);
  return platform::ERROR_SUCCESS;
}

std::shared_ptr<NicAdapter> NicDaemon::openedAdapter(platform::HandleId handle) {
  std::lock_guard guard(mutex_);
  auto it = opened_.find(handle);
  return it == opened_.end() ? nullptr : it->second;
}

void NicDaemon::queryOid(std::shared_ptr<platform::ServerRequest> request) {
  auto buffer = protocol::oid::decodeOidBuffer(request->input());
  if (!buffer || request->outputCapacity() < 4) {
    request->complete(platform::ERROR_INVALID_PARAMETER);
    return;
  }
  auto adapter = openedAdapter(request->handle());
  if (!adapter) {
    request->complete(platform::ERROR_INVALID_HANDLE);
    return;
  }
  // The answer goes back in the same buffer: its data area is what both the input and the
  // output capacity hold.
  size_t data_size = std::min<size_t>(buffer->data.size(), request->outputCapacity() - 4);
  std::vector<uint8_t> data(buffer->data.begin(), buffer->data.begin() + data_size);
  uint32_t oid = buffer->oid;
  adapter->query(
      oid, std::move(data), [request, oid](NtStatus status, std::span<const uint8_t> written) {
        OidAnswer answer = oidAnswer(false, status, static_cast<uint32_t>(written.size()));
        if (answer.error != platform::ERROR_SUCCESS || answer.bytes == 0) {
          request->complete(answer.error);
          return;
        }
        request->complete(platform::ERROR_SUCCESS, oidBuffer(oid, written));
      });
}

void NicDaemon::setOid(std::shared_ptr<platform::ServerRequest> request) {
  auto buffer = protocol::oid::decodeOidBuffer(request->input());
  if (!buffer) {
    request->complete(platform::ERROR_INVALID_PARAMETER);
    return;
  }
  auto adapter = openedAdapter(request->handle());
  if (!adapter) {
    request->complete(platform::ERROR_INVALID_HANDLE);
    return;
  }
  std::vector<uint8_t> data(buffer->data.begin(), buffer->data.end());
  adapter->set(buffer->oid, std::move(data), [request](NtStatus status, std::span<const uint8_t>) {
    request->complete(oidAnswer(true, status, 0).error);
  });
}

void NicDaemon::onHandleClosed(platform::HandleId handle) {
  std::lock_guard guard(mutex_);
  opened_.erase(handle);
}

}  // namespace wmx::nicd
