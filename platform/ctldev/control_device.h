#pragma once

// The client end of the control device: one open handle of the driver host's control socket,
// on which a program issues the control requests of control_codes.h the way it would call
// DeviceIoControl on the device.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/ctldev/control_codes.h"

namespace wmx::platform {

// PendingIo
//
// One control request in flight (the counterpart of an OVERLAPPED). The handle completes it
// exactly once: with the answer, with ERROR_OPERATION_ABORTED when it was cancelled or the
// handle closed first. Any thread may wait on it or cancel it.
class PendingIo {
 public:
  // `cancel` asks the other end to abort the request; it may be empty.
  PendingIo(uint32_t code, uint32_t output_capacity, Clock& clock,
            std::function<void()> cancel = {});
  PendingIo(const PendingIo&) = delete;
  PendingIo& operator=(const PendingIo&) = delete;

  // code()
  //
  // The request's control code.
  uint32_t code() const { return code_; }

  // outputCapacity()
  //
  // The most output bytes the request accepts.
  uint32_t outputCapacity() const { return output_capacity_; }

  // wait()
  //
  // Blocks until the request completes or `timeout` passes on the handle's clock (no timeout:
  // without limit). Returns the result, or std::nullopt on time-out (the request stays
  // outstanding). May be called again after a time-out or a completion.
  std::optional<IoResult> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // isDone()
  //
  // True once the request has completed.
  bool isDone() const;

  // cancel()
  //
  // Asks for the request to be aborted; it then completes with ERROR_OPERATION_ABORTED unless
  // its answer was already on the way. Does nothing once the request is done.
  void cancel();

  // complete()
  //
  // Completes the request with `result`; returns false (and changes nothing) when it was
  // already complete. Called by the handle that issued it (and by fakes of ControlDevice).
  bool complete(IoResult result);

 private:
  const uint32_t code_;
  const uint32_t output_capacity_;
  Clock& clock_;
  const std::function<void()> cancel_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<IoResult> result_;
};

// ControlDevice
//
// One open handle of the control device. Requests may be issued from any thread; overlapped
// ones (OID query, OID set, status wait) may be outstanding together and complete in any order.
// Destroying the handle closes it, which completes every outstanding request with
// ERROR_OPERATION_ABORTED.
class ControlDevice {
 public:
  virtual ~ControlDevice() = default;

  // submit()
  //
  // Issues control request `code` with `input` and room for `output_capacity` output bytes and
  // returns it in flight. Input and capacity above 64 KiB complete at once with
  // ERROR_INVALID_PARAMETER; a closed handle completes the request with ERROR_INVALID_HANDLE.
  virtual std::shared_ptr<PendingIo> submit(uint32_t code, std::span<const uint8_t> input,
                                            uint32_t output_capacity) = 0;

  // setPnpCallback()
  //
  // `callback` runs each time the driver host reports a change of its adapter bindings on this
  // handle (after IOCTL_NDISPROT_SET_PNP_EVENT), and once more when the connection ends other
  // than by closing the handle (the driver host went away and its bindings with it; requests
  // then fail with ERROR_INVALID_HANDLE). It runs on the handle's receive thread: it must return
  // promptly and must not destroy the handle. An empty function removes it.
  virtual void setPnpCallback(std::function<void()> callback) = 0;

  // deviceIoControl()
  //
  // The synchronous form of `submit()`: waits for the answer without limit.
  IoResult deviceIoControl(uint32_t code, std::span<const uint8_t> input = {},
                           uint32_t output_capacity = 0);
};

// ControlDeviceOpener
//
// Opens control-device handles by their Windows device name ("\\.\NAME"). The seam through
// which the service reaches the driver host; tests pass a fake.
class ControlDeviceOpener {
 public:
  virtual ~ControlDeviceOpener() = default;

  // open()
  //
  // A new handle of device `name`, or nullptr with `error` set to a Windows error code
  // (ERROR_FILE_NOT_FOUND when no driver host serves the name, ERROR_ACCESS_DENIED when it
  // refuses this process).
  virtual std::unique_ptr<ControlDevice> open(std::string_view name, uint32_t& error) = 0;
};

// SocketControlDevice
//
// A handle on the driver host's Unix SOCK_SEQPACKET socket (framing in frame.h). A receive
// thread per handle matches answers to requests and delivers PnP changes.
class SocketControlDevice final : public ControlDevice {
 public:
  // connectPath()
  //
  // Connects to the socket at `path`; nullptr and a Windows error code on failure.
  static std::unique_ptr<SocketControlDevice> connectPath(const std::string& path, uint32_t& error,
                                                          Clock& clock = systemClock());

  // adopt()
  //
  // Takes ownership of `fd`, a connected SOCK_SEQPACKET socket (one end of a socketpair).
  static std::unique_ptr<SocketControlDevice> adopt(int fd, Clock& clock = systemClock());

  ~SocketControlDevice() override;

  std::shared_ptr<PendingIo> submit(uint32_t code, std::span<const uint8_t> input,
                                    uint32_t output_capacity) override;
  void setPnpCallback(std::function<void()> callback) override;

  // close()
  //
  // Closes the handle: the driver host sees it go, outstanding requests complete with
  // ERROR_OPERATION_ABORTED and later ones with ERROR_INVALID_HANDLE. Must not be called from
  // the PnP callback.
  void close();

 private:
  struct Link;

  SocketControlDevice(int fd, Clock& clock);
  void receiveLoop();

  Clock& clock_;
  std::shared_ptr<Link> link_;
  std::thread receiver_;
};

// SocketControlDeviceOpener
//
// Opens handles on <run>/NAME (socket_path.h).
class SocketControlDeviceOpener final : public ControlDeviceOpener {
 public:
  explicit SocketControlDeviceOpener(Clock& clock = systemClock()) : clock_(clock) {}
  std::unique_ptr<ControlDevice> open(std::string_view name, uint32_t& error) override;

 private:
  Clock& clock_;
};

}  // namespace wmx::platform
