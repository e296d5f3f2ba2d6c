/*
 * Presents one emulated modem on the USB bus in each of its three personalities: the disc, the
 * boot loader and the network device. The disc takes the vendor mode switch. The boot loader takes
 * a kernel and then a rootfs download, checked against the firmware image when one was found. The
 * network device assembles host transfers into messages and packetizes the handler's answers onto
 * bulk-IN. Every personality change goes through enter(), which drops queued packets and messages.
 * A requested re-enumeration waits in reenumerate_ until takeReenumeration() collects it. Parsed
 * host messages wait in inbox_ until deliverHostMessages() hands them over, and only while
 * attached as the network device.
 */
#include "emulator/modem.h"

#include <algorithm>
#include <cstdio>

namespace wmx::emu {

using platform::UsbStatus;
namespace fw = protocol::fwimage;

const char* personalityName(Personality personality) {
  switch (personality) {
    case Personality::kCdrom:
      return "cdrom";
    case Personality::kBootLoader:
      return "boot";
    case Personality::kNetwork:
      return "net";
  }
  return "?";
}

std::optional<Personality> parsePersonality(const std::string& name) {
  if (name == "cdrom") return Personality::kCdrom;
  if (name == "boot") return Personality::kBootLoader;
  if (name == "net") return Personality::kNetwork;
  return std::nullopt;
}

// A null handler becomes a SilentHandler. The firmware image is looked up once here; if it is
// unusable, image_ stays empty and the boot loader checks only the header form and the block
// sizes, not lengths or content.
EmulatedModem::EmulatedModem(int number, ModemConfig config,
                             std::unique_ptr<MessageHandler> handler)
    : number_(number),
      config_(std::move(config)),
      handler_(handler ? std::move(handler) : std::make_unique<SilentHandler>()),
      personality_(config_.start),
      out_(kMaxTransferSize, config_.max_packet) {
  if (!config_.firmware.empty()) {
    std::string error;
    image_ = fw::findImage(config_.firmware, config_.bcd_device, &error);
    if (!image_) {
      std::fprintf(stderr, "wmxemud: modem %d: firmware image unusable: %s\n", number_,
                   error.c_str());
    }
  }
  enter(config_.start);
}

EmulatedModem::~EmulatedModem() = default;

platform::UsbDeviceDescriptor EmulatedModem::deviceDescriptor() const {
  platform::UsbDeviceDescriptor d;
  d.vendor_id = config_.vendor_id;
  d.bcd_device = config_.bcd_device;
  // Each personality shows its own product id, all derived from the disc's id. The network id sets
  // its bit and clears the boot loader bit, so it differs from the boot loader's even if the
  // disc's id already carries that bit.
  switch (personality_) {
    case Personality::kCdrom:
      d.product_id = config_.cdrom_product_id;
      break;
    case Personality::kBootLoader:
      d.product_id = static_cast<uint16_t>(config_.cdrom_product_id | kBootLoaderProductBit);
      break;
    case Personality::kNetwork:
      d.product_id = static_cast<uint16_t>((config_.cdrom_product_id | kNetworkProductBit) &
                                           ~kBootLoaderProductBit);
      break;
  }
  return d;
}

platform::UsbConfiguration EmulatedModem::configuration() const {
  using platform::UsbEndpoint;
  platform::UsbConfiguration c;
  platform::UsbInterface i;
  UsbEndpoint in{.address = kBulkInEndpoint, .max_packet_size = config_.max_packet};
  UsbEndpoint out{.address = kBulkOutEndpoint, .max_packet_size = config_.max_packet};
  switch (personality_) {
    case Personality::kCdrom:  // mass storage, SCSI transparent, bulk only
      i.interface_class = 0x08;
      i.interface_subclass = 0x06;
      i.interface_protocol = 0x50;
      i.endpoints = {in, out};
      break;
    // The boot loader has only the bulk-OUT endpoint; inPackets() likewise refuses it an IN queue.
    case Personality::kBootLoader:
      i.interface_class = 0xFF;
      i.endpoints = {out};
      break;
    case Personality::kNetwork:
      i.interface_class = 0xFF;
      i.endpoints = {in, out};
      break;
  }
  c.interfaces.push_back(i);
  return c;
}

// Bytes collected on the OUT pipe and messages not yet delivered from the old personality are
// discarded. The boot loader starts out waiting for the kernel header.
void EmulatedModem::enter(Personality personality) {
  personality_ = personality;
  in_.clear();
  inbox_.clear();
  out_.reset();
  reenumerate_.reset();
  if (personality == Personality::kBootLoader) {
    expectHeader(fw::kKernelMagic);
  } else {
    out_.setCapacity(kMaxTransferSize);
  }
}

void EmulatedModem::attach() {
  attached_ = true;
  if (personality_ == Personality::kNetwork) handler_->onAttach(*this);
}

void EmulatedModem::detach() {
  // Messages already received reach the handler before it hears onDetach().
  deliverHostMessages();
  if (attached_ && personality_ == Personality::kNetwork) handler_->onDetach();
  attached_ = false;
}

EmulatedModem::ControlResult EmulatedModem::control(const platform::UsbControlSetup& setup,
                                                    uint16_t length,
                                                    std::span<const uint8_t> data) {
  (void)data;
  ControlResult result;
  uint8_t type = setup.request_type & 0x60;
  bool in = (setup.request_type & platform::kUsbRequestDirIn) != 0;
  // Only the device descriptor and configuration 0 are served, cut to the host's requested length;
  // any other kind stalls.
  if (type == 0x00 && in && setup.request == 6) {  // GET_DESCRIPTOR
    uint8_t kind = static_cast<uint8_t>(setup.value >> 8);
    std::vector<uint8_t> bytes;
    if (kind == platform::kUsbDescriptorDevice) {
      auto d = platform::encodeDeviceDescriptor(deviceDescriptor());
      bytes.assign(d.begin(), d.end());
    } else if (kind == platform::kUsbDescriptorConfiguration && (setup.value & 0xFF) == 0) {
      bytes = platform::encodeConfigDescriptor(configuration());
    } else {
      return result;  // stall
    }
    if (bytes.size() > length) bytes.resize(length);
    result.status = UsbStatus::kSuccess;
    result.data = std::move(bytes);
    return result;
  }
  // The mode switch is a vendor request to the interface; the direction bit carries no data
  // stage either way, so both are taken.
  if (type == platform::kUsbRequestTypeVendor &&
      (setup.request_type & 0x1F) == platform::kUsbRecipientInterface &&
      setup.request == kModeSwitchRequest && setup.value == 0 && setup.index == 1 && length == 0 &&
      personality_ == Personality::kCdrom) {
    result.status = UsbStatus::kSuccess;
    reenumerate_ = config_.after_switch;
    return result;
  }
  return result;  // anything else: stall, as the device does for requests it does not know
}

UsbStatus EmulatedModem::receivePacket(uint8_t endpoint, std::span<const uint8_t> packet) {
  if (endpoint != kBulkOutEndpoint) return UsbStatus::kStall;
  switch (personality_) {
    case Personality::kCdrom:
      return UsbStatus::kSuccess;  // the installer's disc takes commands it never answers
    case Personality::kBootLoader:
      return receiveDownload(packet);
    case Personality::kNetwork:
      break;
  }
  // out_ gathers packets until a transfer is complete. A transfer that grows beyond its capacity
  // is refused with a stall and counted.
  bool overflow = false;
  auto transfer = out_.push(packet, &overflow);
  if (overflow) {
    ++messages_refused_;
    last_error_ = "transfer above 4096 bytes";
    return UsbStatus::kStall;
  }
  if (transfer) takeHostTransfer(*transfer);
  return UsbStatus::kSuccess;
}

UsbStatus EmulatedModem::receiveTransfer(uint8_t endpoint, std::span<const uint8_t> transfer,
                                         size_t max_packet, size_t* accepted) {
  *accepted = 0;
  // A transfer that ends in a short packet, with nothing collected before it, is exactly what
  // the packets would add up to: take it whole.
  if (endpoint == kBulkOutEndpoint && personality_ == Personality::kNetwork && max_packet != 0 &&
      max_packet == config_.max_packet && out_.pendingBytes() == 0 &&
      transfer.size() % max_packet != 0 && transfer.size() <= kMaxTransferSize) {
    takeHostTransfer(transfer);
    *accepted = transfer.size();
    return UsbStatus::kSuccess;
  }
  // The do-while passes a zero-length transfer through once as an empty packet. A max_packet of 0
  // sends the whole transfer as one packet. On a stall, *accepted holds the bytes of the packets
  // taken before it.
  size_t at = 0;
  do {
    size_t n = max_packet == 0 ? transfer.size() : std::min(max_packet, transfer.size() - at);
    if (receivePacket(endpoint, transfer.subspan(at, n)) != UsbStatus::kSuccess) {
      return UsbStatus::kStall;
    }
    at += n;
    *accepted = at;
  } while (at < transfer.size());
  return UsbStatus::kSuccess;
}

void EmulatedModem::takeHostTransfer(std::span<const uint8_t> transfer) {
  // A transfer that does not parse is logged and counted as refused; nothing reaches the inbox.
  HostTransferResult parsed = parseHostTransfer(transfer, config_.max_packet);
  if (!parsed.message) {
    ++messages_refused_;
    last_error_ = parsed.error;
    std::fprintf(stderr, "wmxemud: modem %d: dropped: %s\n", number_, parsed.error.c_str());
    return;
  }
  ++messages_received_;
  inbox_.push_back(std::move(*parsed.message));
}

// Messages are only queued on arrival and handed to the handler here, so the handler is never
// called from inside a packet receive.
void EmulatedModem::deliverHostMessages() {
  while (!inbox_.empty()) {
    Message message = std::move(inbox_.front());
    inbox_.pop_front();
    // A message may make the handler unplug the modem, which empties the inbox.
    if (attached_ && personality_ == Personality::kNetwork) {
      handler_->onHostMessage(message, *this);
    }
  }
}

void EmulatedModem::resetPipe(uint8_t endpoint) {
  if (endpoint == kBulkOutEndpoint) out_.reset();
}

std::deque<Packet>* EmulatedModem::inPackets(uint8_t endpoint) {
  if (endpoint != kBulkInEndpoint || personality_ == Personality::kBootLoader) return nullptr;
  return &in_;
}

std::optional<Personality> EmulatedModem::takeReenumeration() {
  auto next = reenumerate_;
  reenumerate_.reset();
  return next;
}

void EmulatedModem::armShape(ShapeFault fault, int count) {
  for (int i = 0; i < count; ++i) shapes_.push_back(fault);
}

void EmulatedModem::sendToHost(uint16_t type, std::span<const uint8_t> value) {
  // Only the network personality sends; a value too long for the 16-bit length field is dropped
  // silently.
  if (personality_ != Personality::kNetwork || value.size() > 0xFFFF) return;
  std::vector<uint8_t> transfer = encodeModemTransfer(type, value);
  // Each armed shape fault spoils exactly one message, first armed first. kShort drops the last
  // value byte, or the last header byte when the value is empty. kLong appends four bytes.
  // kBadCategory overwrites the first byte. kFullBuffer pads the transfer to the maximum size.
  if (!shapes_.empty()) {
    ShapeFault shape = shapes_.front();
    shapes_.pop_front();
    switch (shape) {
      case ShapeFault::kShort:
        transfer.resize(kMessageHeaderSize + value.size() - (value.empty() ? 0 : 1));
        if (value.empty()) transfer.resize(kMessageHeaderSize - 1);
        break;
      case ShapeFault::kLong:
        transfer.insert(transfer.end(), {0xDE, 0xAD, 0xBE, 0xEF});
        break;
      case ShapeFault::kBadCategory:
        transfer[0] = 0x04;
        break;
      case ShapeFault::kFullBuffer:
        transfer.resize(kMaxTransferSize, 0xA5);
        break;
    }
  }
  // A transfer shorter than a packet is already its own short packet; longer ones are cut into
  // max-packet pieces.
  if (transfer.size() < config_.max_packet) {
    in_.push_back(std::move(transfer));  // one short packet: the whole transfer
    return;
  }
  for (Packet& p : packetize(transfer, config_.max_packet, true)) in_.push_back(std::move(p));
}

// Capacity is set to the header size, so a transfer longer than a header overflows and fails the
// download.
void EmulatedModem::expectHeader(uint32_t magic) {
  expected_magic_ = magic;
  in_body_ = false;
  body_length_ = 0;
  body_received_ = 0;
  out_.reset();
  out_.setCapacity(fw::kDownloadHeaderSize);
}

UsbStatus EmulatedModem::downloadFailed(const std::string& reason) {
  last_error_ = reason;
  std::fprintf(stderr, "wmxemud: modem %d: download refused: %s\n", number_, reason.c_str());
  // Any failure sends the boot loader back to waiting for the kernel header, so the host must
  // restart from the kernel even if the rootfs failed.
  expectHeader(fw::kKernelMagic);
  return UsbStatus::kStall;
}

// After a header, each body transfer must be exactly one block; body_received_ grows by a block
// each time. For example, a header length of 3072 makes three 1024-byte transfers, and the third
// brings body_received_ to 3072, which completes the part.
UsbStatus EmulatedModem::receiveDownload(std::span<const uint8_t> packet) {
  bool overflow = false;
  auto transfer = out_.push(packet, &overflow);
  if (overflow) return downloadFailed("transfer longer than expected");
  if (!transfer) return UsbStatus::kSuccess;
  if (!in_body_) {
    auto header = fw::parseDownloadHeader(*transfer);
    if (!header) return downloadFailed("header of " + std::to_string(transfer->size()) + " bytes");
    if (header->magic != expected_magic_) {
      char text[80];
      std::snprintf(text, sizeof text, "magic %08x where %08x was due", header->magic,
                    expected_magic_);
      return downloadFailed(text);
    }
    if (header->length % fw::kBlockSize != 0) {
      return downloadFailed("length " + std::to_string(header->length) + " not a multiple of 1024");
    }
    const fw::ImagePart* part = nullptr;
    if (image_) part = expected_magic_ == fw::kKernelMagic ? &image_->kernel : &image_->rootfs;
    // The header must announce the part's padded length; the content check below uses the unpadded
    // length.
    if (part && header->length != part->sent_length) {
      return downloadFailed("length " + std::to_string(header->length) + " where " +
                            std::to_string(part->sent_length) + " was due");
    }
    body_length_ = header->length;
    body_received_ = 0;
    in_body_ = true;
    out_.setCapacity(fw::kBlockSize);
  } else {
    if (transfer->size() != fw::kBlockSize) {
      return downloadFailed("body transfer of " + std::to_string(transfer->size()) + " bytes");
    }
    if (image_) {
      const fw::ImagePart& part =
          expected_magic_ == fw::kKernelMagic ? image_->kernel : image_->rootfs;
      // Only the part's own bytes are checked; the rest of its last block has no meaning.
      for (size_t i = 0; i < transfer->size(); ++i) {
        uint64_t at = body_received_ + i;
        // The byte's place in the firmware file is the part's file offset plus its place in the
        // body.
        if (at >= part.length) break;
        if ((*transfer)[i] != config_.firmware[part.file_offset + at]) {
          return downloadFailed("content differs at byte " + std::to_string(at) + " of the " +
                                (expected_magic_ == fw::kKernelMagic ? "kernel" : "rootfs"));
        }
      }
    }
    body_received_ += fw::kBlockSize;
  }
  // A header of length 0 completes its part at once, since 0 equals 0 right after the header. A
  // finished kernel leads to the rootfs header. A finished rootfs counts one download and asks to
  // re-enumerate as the network device.
  if (in_body_ && body_received_ == body_length_) {
    if (expected_magic_ == fw::kKernelMagic) {
      expectHeader(fw::kRootfsMagic);
    } else {
      ++downloads_completed_;
      expectHeader(fw::kKernelMagic);
      reenumerate_ = Personality::kNetwork;
    }
  }
  return UsbStatus::kSuccess;
}

}  // namespace wmx::emu
