#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/framing.h"
#include "emulator/message_handler.h"
#include "platform/usb/usb_device.h"
#include "protocol/fwimage/fwimage.h"

namespace wmx::emu {

// Personality
//
// What the modem shows on the bus.
enum class Personality { kCdrom, kBootLoader, kNetwork };

const char* personalityName(Personality personality);
std::optional<Personality> parsePersonality(const std::string& name);

// The four product ids of the CD-ROM personality.
inline constexpr uint16_t kCdromProductIds[] = {0x7C40, 0x7D40, 0x7E40, 0x7F40};
// Marks the boot loader's product id.
inline constexpr uint16_t kBootLoaderProductBit = 0x0020;
// Marks the network personality's product id (ours; bit 0x0020 clear).
inline constexpr uint16_t kNetworkProductBit = 0x0010;

// Mode-switch request: vendor, to the interface, request 0xA0, value 0, index 1.
inline constexpr uint8_t kModeSwitchRequest = 0xA0;

// Endpoints of every personality.
inline constexpr uint8_t kBulkInEndpoint = 0x81;
inline constexpr uint8_t kBulkOutEndpoint = 0x02;

// ModemConfig
//
// One modem's identity and behaviour.
struct ModemConfig {
  uint16_t vendor_id = 0x2EA0;
  uint16_t cdrom_product_id = 0x7E40;  // the boot loader and network ids derive from it
  uint16_t bcd_device = 0x0100;        // the device key its firmware image carries
  uint16_t max_packet = 512;
  Personality start = Personality::kNetwork;            // at power-up (and replug)
  Personality after_switch = Personality::kBootLoader;  // after the mode-switch request
  // The image file the boot loader checks the download against; empty: form only.
  std::vector<uint8_t> firmware;
};

// ShapeFault
//
// Faults that change the next message the modem sends up.
enum class ShapeFault {
  kShort,        // the transfer ends before its message does
  kLong,         // four bytes beyond the padded message
  kBadCategory,  // the type's high byte is outside the known categories
  kFullBuffer,   // the transfer is stretched to exactly 4096 bytes
};

// EmulatedModem
//
// The device side of one modem: descriptors of its personality, its answers to control
// requests, what it does with each packet the host sends, and the packets it queues for the
// host. No I/O and no threads: the bus drives it.
class EmulatedModem : public MessageSink {
 public:
  EmulatedModem(int number, ModemConfig config, std::unique_ptr<MessageHandler> handler);
  ~EmulatedModem() override;

  int number() const { return number_; }

  // handler()
  //
  // The brain of the network personality.
  MessageHandler& handler() { return *handler_; }
  Personality personality() const { return personality_; }

  // Descriptors of the current personality.
  platform::UsbDeviceDescriptor deviceDescriptor() const;
  platform::UsbConfiguration configuration() const;

  // enter()
  //
  // Takes a personality with fresh state (called at power-up and re-enumeration, while the
  // modem is off the bus).
  void enter(Personality personality);

  // powerUp()
  //
  // Takes the personality the modem has at power-up.
  void powerUp() { enter(config_.start); }

  // attach() / detach()
  //
  // The modem is now on / off the bus.
  void attach();
  void detach();

  // ControlResult / control()
  //
  // Answers a control request on the default pipe (other than set-configuration, which the
  // bus handles).
  struct ControlResult {
    platform::UsbStatus status = platform::UsbStatus::kStall;
    std::vector<uint8_t> data;
  };
  ControlResult control(const platform::UsbControlSetup& setup, uint16_t length,
                        std::span<const uint8_t> data);

  // receivePacket()
  //
  // One packet arrived on an OUT endpoint. kSuccess, or kStall when the modem refuses it (the
  // bus then halts the endpoint). A message the packet completes in the network personality
  // waits for deliverHostMessages().
  platform::UsbStatus receivePacket(uint8_t endpoint, std::span<const uint8_t> packet);

  // receiveTransfer()
  //
  // One OUT transfer as the bus carries it: packets of `max_packet` bytes (one empty packet for
  // an empty transfer, no zero-length packet after a full one), each taken as receivePacket()
  // takes it, until one is refused. kSuccess, or kStall with `accepted` = the bytes taken
  // before the refused packet.
  platform::UsbStatus receiveTransfer(uint8_t endpoint, std::span<const uint8_t> transfer,
                                      size_t max_packet, size_t* accepted);

  // deliverHostMessages()
  //
  // Hands the messages taken from the host so far to the message handler, in order. Like the
  // device, the bus ends the host's transfer as soon as the modem has the message and lets the
  // handler act on it afterwards; it delivers before anything else reaches the modem, so the
  // handler sees every event in the order it happened.
  void deliverHostMessages();

  // resetPipe()
  //
  // The host reset `endpoint`: whatever was half-received there is dropped.
  void resetPipe(uint8_t endpoint);

  // inPackets()
  //
  // Packets waiting for the host on `endpoint` (nullptr when the personality has no such IN
  // endpoint).
  std::deque<Packet>* inPackets(uint8_t endpoint);

  // takeReenumeration()
  //
  // The personality the modem is about to come back in, once after a request asked it to
  // leave the bus.
  std::optional<Personality> takeReenumeration();

  // armShape()
  //
  // Shapes the next `count` messages sent up.
  void armShape(ShapeFault fault, int count);

  // sendToHost()
  //
  // From the message handler (or a test): frames one message onto the IN queue.
  void sendToHost(uint16_t type, std::span<const uint8_t> value) override;

  // Counters for tests and logs.
  int messagesReceived() const { return messages_received_; }
  int messagesRefused() const { return messages_refused_; }
  int downloadsCompleted() const { return downloads_completed_; }
  const std::string& lastError() const { return last_error_; }

 private:
  platform::UsbStatus receiveDownload(std::span<const uint8_t> packet);
  void takeHostTransfer(std::span<const uint8_t> transfer);
  platform::UsbStatus downloadFailed(const std::string& reason);
  void expectHeader(uint32_t magic);

  const int number_;
  const ModemConfig config_;
  std::unique_ptr<MessageHandler> handler_;
  Personality personality_;
  bool attached_ = false;
  std::optional<Personality> reenumerate_;
  OutAssembler out_;
  std::deque<Packet> in_;
  std::deque<Message> inbox_;
  std::deque<ShapeFault> shapes_;

  // Boot loader.
  std::optional<protocol::fwimage::FoundImage> image_;
  uint32_t expected_magic_ = 0;
  bool in_body_ = false;
  uint32_t body_length_ = 0;
  uint32_t body_received_ = 0;

  int messages_received_ = 0;
  int messages_refused_ = 0;
  int downloads_completed_ = 0;
  std::string last_error_;
};

}  // namespace wmx::emu
