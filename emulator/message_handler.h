#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/framing.h"

namespace wmx::emu {

// MessageSink
//
// The way up to the host: each call queues one message on the modem's bulk-IN pipe, framed
// and padded as the modem does. Only valid on the bus's thread, between `onAttach` and
// `onDetach`.
class MessageSink {
 public:
  virtual ~MessageSink() = default;

  // sendToHost()
  //
  // Queues one message of `type` with `value` (at most 4092 bytes) for the host's next reads.
  virtual void sendToHost(uint16_t type, std::span<const uint8_t> value) = 0;
};

// MessageHandler
//
// The modem's brain in its network personality: receives every message the host sends and
// answers through the sink. Every call runs on the bus's thread, one at a time.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;

  // onAttach()
  //
  // The network personality has enumerated; `sink` stays valid until onDetach().
  virtual void onAttach(MessageSink& sink) { (void)sink; }

  // onDetach()
  //
  // The modem left the bus (unplug, re-enumeration, no-device fault).
  virtual void onDetach() {}

  // onHostMessage()
  //
  // One well-framed message from the host.
  virtual void onHostMessage(const Message& message, MessageSink& sink) = 0;

  // timeToNextTimer()
  //
  // How long until the handler wants `runTimers()`; std::nullopt when it waits for nothing.
  // The bus never sleeps longer than this.
  virtual std::optional<std::chrono::milliseconds> timeToNextTimer() const { return std::nullopt; }

  // runTimers()
  //
  // Runs whatever has come due (the handler keeps its own clock).
  virtual void runTimers() {}

  // eventFds()
  //
  // Descriptors the bus polls for reading on the handler's behalf (its data path, its
  // authenticator's socket). Asked again before every poll.
  virtual std::vector<int> eventFds() const { return {}; }

  // onEvent()
  //
  // `fd`, one of `eventFds()`, is readable.
  virtual void onEvent(int fd) { (void)fd; }

  // CommandResult / onCommand()
  //
  // A run-time command from the control socket (text; see the handler's documentation).
  struct CommandResult {
    bool ok = false;
    std::string text;  // the answer or the reason for refusing
  };
  virtual CommandResult onCommand(const std::string& command) {
    (void)command;
    return {false, "this modem takes no commands"};
  }
};

// ModemExtension
//
// A later piece of the modem that answers some host messages itself: the image and
// certificate stores (CMD_EVT_DOWNLOAD_IMAGE, CMD_EVT_UPLOAD_IMAGE_*, CMD_EVT_READ_FILE), the
// SIM (CMD_EVT_UICC_CMD), the modem's own EAP (CMD_EVT_EAP_INFO). Asked before the built-in
// answers; runs on the bus's thread.
class ModemExtension {
 public:
  virtual ~ModemExtension() = default;

  // handles()
  //
  // True for the host message codes this extension answers.
  virtual bool handles(uint16_t code) const = 0;

  // onHostMessage()
  //
  // One message of a code it handles.
  virtual void onHostMessage(const Message& message, MessageSink& sink) = 0;

  // onReset()
  //
  // The modem was unplugged, powered up again or reset.
  virtual void onReset() {}

  // timeToNextTimer() / runTimers()
  //
  // As MessageHandler's: the extension's own delayed answers, sent through `sink`.
  virtual std::optional<std::chrono::milliseconds> timeToNextTimer() const { return std::nullopt; }
  virtual void runTimers(MessageSink& sink) { (void)sink; }

  // onCommand()
  //
  // A run-time command the extension takes (asked before the modem's own); std::nullopt for a
  // command that is not its own.
  virtual std::optional<MessageHandler::CommandResult> onCommand(const std::string& command) {
    (void)command;
    return std::nullopt;
  }
};

// EchoHandler
//
// Answers each host message with the same value under the modem-to-host type (bit 15 set):
// enough to exercise both directions before the modem's real answers exist.
class EchoHandler : public MessageHandler {
 public:
  void onHostMessage(const Message& message, MessageSink& sink) override {
    sink.sendToHost(static_cast<uint16_t>(message.type | 0x8000), message.value);
  }
};

// SilentHandler
//
// Takes every message and answers nothing.
class SilentHandler : public MessageHandler {
 public:
  void onHostMessage(const Message&, MessageSink&) override {}
};

}  // namespace wmx::emu
