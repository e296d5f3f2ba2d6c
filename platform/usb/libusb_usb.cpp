// The libusb-1.0 backend for real modems. One libusb context per bus and one event thread that
// runs libusb's event handling, so every completion and hotplug callback runs on it.
#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/usb/usb_device.h"

namespace wmx::platform {

namespace {

// Maps a libusb completion status to UsbStatus; any status not listed becomes kError.
UsbStatus fromTransfer(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return UsbStatus::kSuccess;
    case LIBUSB_TRANSFER_ERROR:  // usbfs reports CRC, bit stuffing and no-handshake here
      return UsbStatus::kTransactionError;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return UsbStatus::kTimeout;
    case LIBUSB_TRANSFER_CANCELLED:
      return UsbStatus::kCancelled;
    case LIBUSB_TRANSFER_STALL:
      return UsbStatus::kStall;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return UsbStatus::kNoDevice;
    case LIBUSB_TRANSFER_OVERFLOW:
      return UsbStatus::kOverflow;
  }
  return UsbStatus::kError;
}

// NO_DEVICE and NOT_FOUND both map to kNoDevice, so open() reports an unknown id as a missing
// device; codes not listed become kError.
UsbStatus fromError(int error) {
  switch (error) {
    case LIBUSB_SUCCESS:
      return UsbStatus::kSuccess;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return UsbStatus::kNoDevice;
    case LIBUSB_ERROR_PIPE:
      return UsbStatus::kStall;
    case LIBUSB_ERROR_TIMEOUT:
      return UsbStatus::kTimeout;
    case LIBUSB_ERROR_OVERFLOW:
      return UsbStatus::kOverflow;
    case LIBUSB_ERROR_BUSY:
      return UsbStatus::kBusy;
    case LIBUSB_ERROR_INVALID_PARAM:
      return UsbStatus::kInvalidParameter;
    case LIBUSB_ERROR_IO:
      return UsbStatus::kTransactionError;
    default:
      return UsbStatus::kError;
  }
}

// Bus 1, address 5 gives "usb:1.5"; open() finds a device by rebuilding this string for each
// listed device, so enumerate, hotplug and open all depend on this one format.
std::string deviceId(libusb_device* device) {
  return "usb:" + std::to_string(libusb_get_bus_number(device)) + "." +
         std::to_string(libusb_get_device_address(device));
}

UsbDeviceDescriptor toDescriptor(const libusb_device_descriptor& d) {
  UsbDeviceDescriptor out;
  out.bcd_usb = d.bcdUSB;
  out.device_class = d.bDeviceClass;
  out.device_subclass = d.bDeviceSubClass;
  out.device_protocol = d.bDeviceProtocol;
  out.max_packet_size0 = d.bMaxPacketSize0;
  out.vendor_id = d.idVendor;
  out.product_id = d.idProduct;
  out.bcd_device = d.bcdDevice;
  out.manufacturer_index = d.iManufacturer;
  out.product_index = d.iProduct;
  out.serial_index = d.iSerialNumber;
  out.num_configurations = d.bNumConfigurations;
  return out;
}

class LibusbBus;

// One submitted transfer; owned by the device's table until its completion has run.
struct Submitted {
  // Set by start() and read by onComplete, which runs without any other pointer back to the
  // device.
  class LibusbDevice* device = nullptr;
  UsbTransferId id = 0;
  // Nulled by onComplete under the device's mutex before it frees the transfer, which is how
  // cancel() and the destructor know not to touch it.
  libusb_transfer* transfer = nullptr;
  // The transfer's buffer points into this vector's storage, which is not resized until
  // completion; a control transfer's setup packet sits in front of the data.
  std::vector<uint8_t> buffer;
  // Decides whether the result's data is trimmed to the bytes actually received.
  bool in = false;
  UsbCompletion done;
};

class LibusbDevice : public UsbDevice {
 public:
  LibusbDevice(LibusbBus& bus, libusb_device_handle* handle, std::string id,
               std::vector<uint8_t> device, std::vector<uint8_t> config)
      : bus_(bus),
        handle_(handle),
        id_(std::move(id)),
        device_(std::move(device)),
        config_(std::move(config)) {}
  ~LibusbDevice() override;

  const std::string& id() const override { return id_; }
  std::span<const uint8_t> deviceDescriptor() const override { return device_; }
  std::span<const uint8_t> configDescriptor() const override { return config_; }
  UsbStatus selectConfiguration(uint8_t value) override;
  UsbTransferId submitBulk(uint8_t endpoint, std::vector<uint8_t> buffer,
                           UsbCompletion done) override;
  void cancel(UsbTransferId id) override;
  UsbTransferResult controlTransfer(const UsbControlSetup& setup, std::vector<uint8_t> data,
                                    std::chrono::milliseconds timeout) override;
  UsbStatus resetPipe(uint8_t endpoint) override;
  Clock& clock() const override;

 private:
  static void LIBUSB_CALL onComplete(libusb_transfer* transfer);
  UsbTransferId start(libusb_transfer* transfer, std::vector<uint8_t> buffer, bool in,
                      UsbCompletion done);
  void fail(std::unique_ptr<Submitted> submitted, UsbStatus status);

  LibusbBus& bus_;
  libusb_device_handle* handle_;
  const std::string id_;
  const std::vector<uint8_t> device_;
  const std::vector<uint8_t> config_;
  // Interfaces claimed by selectConfiguration, released in the destructor.
  std::vector<int> claimed_;
  // Guards live_ and each Submitted's transfer pointer; idle_ is signalled whenever an entry
  // leaves live_.
  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<UsbTransferId, Submitted*> live_;
};

class LibusbBus : public UsbBus {
 public:
  LibusbBus(libusb_context* context, Clock& clock) : context_(context), clock_(clock) {
    // The loop checks stopping_ at least every 200 ms even when nothing interrupts it, and runs
    // posted tasks after each round of libusb events, so completions, hotplug callbacks and tasks
    // all run on this one thread.
    thread_ = std::thread([this] {
      EventRound round;
      while (!stopping_) {
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(context_, &tv, nullptr);
        runTasks();
        round.end();
      }
    });
    // Without hotplug support hotplug_ stays 0 and watchers only get the initial enumeration from
    // watch().
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      libusb_hotplug_register_callback(
          context_,
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                            LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
          LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBus::onHotplug, this, &hotplug_);
    }
  }

  // Order matters: stop hotplug delivery, set stopping_, interrupt the handler so the loop sees it
  // at once, join, and only then call libusb_exit, so the context is never torn down under the
  // thread; tasks still queued are dropped.
  ~LibusbBus() override {
    if (hotplug_) libusb_hotplug_deregister_callback(context_, hotplug_);
    stopping_ = true;
    libusb_interrupt_event_handler(context_);
    thread_.join();
    libusb_exit(context_);
  }

  std::vector<UsbDeviceInfo> enumerate() override {
    std::vector<UsbDeviceInfo> out;
    libusb_device** list = nullptr;
    // A negative count means the list was not allocated, so it is freed only when n >= 0; devices
    // whose descriptor cannot be read are left out.
    ssize_t n = libusb_get_device_list(context_, &list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(list[i], &d) == 0) {
        out.push_back({deviceId(list[i]), toDescriptor(d)});
      }
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    return out;
  }

  std::unique_ptr<UsbDevice> open(const std::string& id, UsbStatus* status) override {
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(context_, &list);
    libusb_device_handle* handle = nullptr;
    // Stays NOT_FOUND when no listed device has this id, which reaches the caller as kNoDevice.
    int error = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < n; ++i) {
      if (deviceId(list[i]) == id) {
        error = libusb_open(list[i], &handle);
        break;
      }
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    auto set = [&](UsbStatus s) {
      if (status) *status = s;
    };
    if (error != 0) {
      set(fromError(error));
      return nullptr;
    }
    // Descriptors as the device gives them: the device descriptor, then the first
    // configuration's header for its total length, then all of it.
    std::vector<uint8_t> device(kUsbDeviceDescriptorSize);
    std::vector<uint8_t> config(kUsbConfigDescriptorSize);
    int got = libusb_get_descriptor(handle, LIBUSB_DT_DEVICE, 0, device.data(),
                                    static_cast<int>(device.size()));
    int got_config = got == static_cast<int>(device.size())
                         ? libusb_get_descriptor(handle, LIBUSB_DT_CONFIG, 0, config.data(),
                                                 static_cast<int>(config.size()))
                         : -1;
    if (got_config == static_cast<int>(config.size())) {
      // wTotalLength sits in bytes 2-3 of the configuration header: a header saying 32 resizes to
      // 32 and reads again, and a total shorter than the header is an error. A short header read
      // that still returns no error skips this and keeps what it got.
      config.resize(static_cast<size_t>(config[2] | (config[3] << 8)));
      got_config = config.size() < kUsbConfigDescriptorSize
                       ? -1
                       : libusb_get_descriptor(handle, LIBUSB_DT_CONFIG, 0, config.data(),
                                               static_cast<int>(config.size()));
    }
    if (got_config < 0) {
      libusb_close(handle);
      set(UsbStatus::kError);
      return nullptr;
    }
    config.resize(static_cast<size_t>(got_config));
    // libusb then detaches a kernel driver when an interface is claimed and reattaches it on
    // release.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    set(UsbStatus::kSuccess);
    return std::make_unique<LibusbDevice>(*this, handle, id, std::move(device), std::move(config));
  }

  // The watcher is stored first, then the event thread reports every present device to it, so
  // those arrivals run on the same thread as hotplug callbacks and under callback_mutex_; a
  // watcher removed before the task runs gets nothing.
  int watch(UsbHotplugCallbacks callbacks) override {
    int handle;
    {
      std::lock_guard guard(mutex_);
      handle = next_watch_++;
      watchers_[handle] = callbacks;
    }
    post([this, handle] {
      UsbHotplugCallbacks w;
      {
        std::lock_guard guard(mutex_);
        if (!watchers_.count(handle)) return;
        w = watchers_[handle];
      }
      std::lock_guard callbacks_guard(callback_mutex_);
      for (const UsbDeviceInfo& info : enumerate()) {
        if (w.arrived) w.arrived(info);
      }
    });
    return handle;
  }

  void unwatch(int handle) override {
    {
      std::lock_guard guard(mutex_);
      watchers_.erase(handle);
    }
    // Taken and dropped at once after the erase: it waits for any callback run that holds it to
    // finish.
    std::lock_guard callbacks_guard(callback_mutex_);
  }

  Clock& clock() const { return clock_; }
  libusb_context* context() const { return context_; }

  // post()
  //
  // Runs `task` on the event thread.
  void post(std::function<void()> task) {
    {
      std::lock_guard guard(mutex_);
      tasks_.push_back(std::move(task));
    }
    libusb_interrupt_event_handler(context_);
  }

 private:
  // Runs on the event thread. The watcher map is copied so callbacks run without mutex_ held and
  // may call watch() or post(); callback_mutex_ serialises them with watch()'s initial
  // enumeration. Returning 0 keeps the callback registered.
  static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* device,
                                   libusb_hotplug_event event, void* self) {
    auto* bus = static_cast<LibusbBus*>(self);
    std::map<int, UsbHotplugCallbacks> watchers;
    {
      std::lock_guard guard(bus->mutex_);
      watchers = bus->watchers_;
    }
    std::lock_guard callbacks_guard(bus->callback_mutex_);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(device, &d) != 0) return 0;
      UsbDeviceInfo info{deviceId(device), toDescriptor(d)};
      for (auto& [h, w] : watchers) {
        if (w.arrived) w.arrived(info);
      }
    } else {
      for (auto& [h, w] : watchers) {
        if (w.removed) w.removed(deviceId(device));
      }
    }
    return 0;
  }

  // Pops one task at a time and drops the lock before running it, so a task may post more, which
  // this same loop runs.
  void runTasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard guard(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.erase(tasks_.begin());
      }
      task();
    }
  }

  libusb_context* context_;
  Clock& clock_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  libusb_hotplug_callback_handle hotplug_ = 0;
  std::mutex callback_mutex_;
  std::mutex mutex_;
  int next_watch_ = 1;
  std::map<int, UsbHotplugCallbacks> watchers_;
  std::vector<std::function<void()>> tasks_;
};

// Shared by every device in the process and starting at 1, so ids do not repeat across devices.
std::atomic<UsbTransferId> g_next_id{1};

// Cancels each transfer still inside libusb, then waits until every completion, including failed
// submits delivered through post(), has removed its entry. Those completions run on the event
// thread, so this must not run there. Interfaces are released and the handle closed only after
// that.
LibusbDevice::~LibusbDevice() {
  {
    std::unique_lock lock(mutex_);
    for (auto& [id, s] : live_) {
      if (s->transfer) libusb_cancel_transfer(s->transfer);
    }
    idle_.wait(lock, [&] { return live_.empty(); });
  }
  for (int number : claimed_) libusb_release_interface(handle_, number);
  libusb_close(handle_);
}

// Sets the configuration only when the current one cannot be read or differs, then claims every
// interface of the cached configuration descriptor at alternate setting 0; a failure partway
// leaves the interfaces already claimed listed in claimed_.
UsbStatus LibusbDevice::selectConfiguration(uint8_t value) {
  int current = -1;
  if (libusb_get_configuration(handle_, &current) != 0 || current != value) {
    int error = libusb_set_configuration(handle_, value);
    if (error != 0) return fromError(error);
  }
  auto config = parseConfigDescriptor(config_);
  if (!config) return UsbStatus::kError;
  for (const UsbInterface& i : config->interfaces) {
    if (i.alternate_setting != 0) continue;
    int error = libusb_claim_interface(handle_, i.number);
    if (error != 0) return fromError(error);
    claimed_.push_back(i.number);
  }
  return UsbStatus::kSuccess;
}

// Runs on the event thread. A negative actual length counts as 0; an IN read of 512 that gets 64
// bytes returns 64, while OUT returns its whole buffer. done runs without the lock held, then the
// entry is removed, the Submitted deleted and a waiting destructor woken.
void LIBUSB_CALL LibusbDevice::onComplete(libusb_transfer* transfer) {
  auto* s = static_cast<Submitted*>(transfer->user_data);
  LibusbDevice* device = s->device;
  {
    // From here on cancel() no longer touches the transfer.
    std::lock_guard guard(device->mutex_);
    s->transfer = nullptr;
  }
  UsbTransferResult result;
  result.status = fromTransfer(transfer->status);
  size_t actual = static_cast<size_t>(std::max(0, transfer->actual_length));
  result.actual_length = actual;
  result.data = std::move(s->buffer);
  if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
    // The setup packet sits in front of the data in a control transfer's buffer.
    result.data.erase(result.data.begin(), result.data.begin() + LIBUSB_CONTROL_SETUP_SIZE);
  }
  if (s->in) result.data.resize(std::min(actual, result.data.size()));
  libusb_free_transfer(transfer);
  s->done(std::move(result));
  std::lock_guard guard(device->mutex_);
  device->live_.erase(s->id);
  delete s;
  device->idle_.notify_all();
}

// Reached when submission fails, so onComplete never runs: the transfer is freed here and the
// completion posted to the event thread, because start() still holds mutex_, which the task takes,
// and so every completion runs on that thread. OUT callers get their buffer back; IN callers get
// no data.
void LibusbDevice::fail(std::unique_ptr<Submitted> s, UsbStatus status) {
  libusb_free_transfer(s->transfer);
  s->transfer = nullptr;
  auto* raw = s.release();
  bus_.post([this, raw, status] {
    std::unique_ptr<Submitted> owned(raw);
    UsbTransferResult result;
    result.status = status;
    if (!owned->in) result.data = std::move(owned->buffer);
    owned->done(std::move(result));
    std::lock_guard guard(mutex_);
    live_.erase(owned->id);
    idle_.notify_all();
  });
}

UsbTransferId LibusbDevice::start(libusb_transfer* transfer, std::vector<uint8_t> buffer, bool in,
                                  UsbCompletion done) {
  auto s = std::make_unique<Submitted>();
  s->device = this;
  s->id = g_next_id++;
  s->transfer = transfer;
  s->buffer = std::move(buffer);
  s->in = in;
  s->done = std::move(done);
  UsbTransferId id = s->id;
  transfer->buffer = s->buffer.data();
  transfer->user_data = s.get();
  // The entry is in live_ before submission, and onComplete's first step waits for this lock, so
  // it cannot run before the entry exists. The returned id is valid even when submission fails;
  // the completion carries the error.
  std::lock_guard guard(mutex_);
  live_[id] = s.get();
  int error = libusb_submit_transfer(transfer);
  if (error != 0) {
    fail(std::move(s), fromError(error));
  } else {
    s.release();  // onComplete owns it now
  }
  return id;
}

UsbTransferId LibusbDevice::submitBulk(uint8_t endpoint, std::vector<uint8_t> buffer,
                                       UsbCompletion done) {
  // The length is the buffer's size, so for IN the caller sizes the buffer to the bytes wanted;
  // bit 7 of the endpoint gives the direction, and timeout 0 means no timeout.
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  bool in = (endpoint & kUsbEndpointIn) != 0;
  libusb_fill_bulk_transfer(transfer, handle_, endpoint, nullptr, static_cast<int>(buffer.size()),
                            &LibusbDevice::onComplete, nullptr, 0);
  return start(transfer, std::move(buffer), in, std::move(done));
}

void LibusbDevice::cancel(UsbTransferId id) {
  // onComplete clears `transfer` under this lock before freeing it, so a listed transfer is
  // still alive here; libusb answers a cancel of one that is just finishing harmlessly.
  std::lock_guard guard(mutex_);
  // An id that has completed or was never issued is not in live_ and is ignored.
  auto it = live_.find(id);
  if (it != live_.end() && it->second->transfer) libusb_cancel_transfer(it->second->transfer);
}

UsbTransferResult LibusbDevice::controlTransfer(const UsbControlSetup& setup,
                                                std::vector<uint8_t> data,
                                                std::chrono::milliseconds timeout) {
  // Blocks until the transfer completes, so it must not run on the event thread, where completions
  // run. wLength is data.size(), so for IN the caller sizes `data` to the bytes wanted.
  bool in = (setup.request_type & kUsbRequestDirIn) != 0;
  // wLength is a 16-bit field, so larger data cannot be described.
  if (data.size() > 0xFFFF) return UsbTransferResult{UsbStatus::kInvalidParameter, data, 0};
  std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + data.size());
  libusb_fill_control_setup(buffer.data(), setup.request_type, setup.request, setup.value,
                            setup.index, static_cast<uint16_t>(data.size()));
  if (!in) std::copy(data.begin(), data.end(), buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<UsbTransferResult> result;
  };
  // Shared so the completion lambda keeps the Waiter alive while it notifies, even if this
  // function has returned by then.
  auto waiter = std::make_shared<Waiter>();
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  libusb_fill_control_transfer(transfer, handle_, nullptr, &LibusbDevice::onComplete, nullptr, 0);
  transfer->length = static_cast<int>(buffer.size());
  UsbTransferId id = start(transfer, std::move(buffer), in, [waiter](UsbTransferResult r) {
    std::lock_guard guard(waiter->mutex);
    waiter->result = std::move(r);
    waiter->cv.notify_all();
  });
  Clock& bound = clock();
  std::unique_lock lock(waiter->mutex);
  auto done = [&] { return waiter->result.has_value(); };
  // On timeout the transfer is cancelled and its completion awaited without bound; a kCancelled
  // result is reported as kTimeout, while one that finished first keeps its own status.
  if (!bound.waitUntil(lock, waiter->cv, bound.now() + timeout, done)) {
    lock.unlock();
    cancel(id);
    lock.lock();
    waiter->cv.wait(lock, done);
    if (waiter->result->status == UsbStatus::kCancelled)
      waiter->result->status = UsbStatus::kTimeout;
  }
  UsbTransferResult result = std::move(*waiter->result);
  // An OUT result hands back the caller's original data instead of the setup-prefixed buffer.
  if (!in) result.data = std::move(data);
  return result;
}

UsbStatus LibusbDevice::resetPipe(uint8_t endpoint) {
  return fromError(libusb_clear_halt(handle_, endpoint));
}

Clock& LibusbDevice::clock() const { return bus_.clock(); }

}  // namespace

std::unique_ptr<UsbBus> openLibusbBus(const UsbBusOptions& options, std::string* error) {
  libusb_context* context = nullptr;
  // On success the bus owns the context and calls libusb_exit when destroyed; options.clock is
  // dereferenced, so it must be set.
  int result = libusb_init(&context);
  if (result != 0) {
    if (error) *error = std::string("libusb_init: ") + libusb_error_name(result);
    return nullptr;
  }
  return std::make_unique<LibusbBus>(context, *options.clock);
}

}  // namespace wmx::platform
