#pragma once

// The emulated modem's non-volatile store: the management tree, five certificates and the EAP
// parameters in their stored form (made by protocol/nvimage with the modem's MAC address and the
// vector setting), and the two log files of its RAM disk. It answers the host's image messages as
// the modem does: downloads chunk by chunk with an acknowledgement each and a status at every
// block-end marker, uploads packet by packet as the host acknowledges them, the stored-size query
// and the read-file request. Faults shape any step's answer.
//
// Scenario section (emulator/scenario.h):
//
//   [store]
//   iv = 576d7853746f726564496d6167654956   the vector (32 hex digits); default: the built-in one
//   tree = default        default | none | FILE (content, stored in the stored form) |
//                         raw:FILE (the stored bytes as they are: plain text, damaged images)
//   cert_device = default the certificates 0x0101..0x0104 and 0x0106, same forms
//   cert_crt0 = default
//   cert_crt1 = none
//   cert_crt2 = none
//   cert_large = default
//   eap_params = default  0x0105 (FILE: the item list)
//   pcap_log = default    the RAM disk's /log/pcap.pcap and /log/dec.log: default | none | FILE
//   dec_log = default
//   upload_piece = 1024   data bytes per upload packet (1..4086)
//   fault = TEXT          a store fault armed at start (below); may be repeated
//
// Store faults (scenario, or `wmxemuctl store-fault TEXT` at run time):
//
//   KIND[=VALUE] [STEP] [count=N]
//
//   KIND   no-answer        the answer is not sent
//          wrong-offset     the answer carries another offset (block end: 0x12345678)
//          wrong-type       the answer carries another image type
//          bad-status=S     an acknowledgement or block-end status carries status S
//          late=MS          the answer is sent MS milliseconds late
//   STEP   any (default) | chunk | block-end | upload | size | read-file
//
// Run-time commands (ModemExtension::onCommand): `store-fault TEXT`, `store-show` (one line per
// image: type, stored size), `store-erase TYPE`.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/message_handler.h"
#include "platform/clock/clock.h"
#include "protocol/nvimage/cipher.h"
#include "protocol/nvimage/transfer.h"

namespace wmx::emu {

// StoreSource
//
// Where one stored image or log file comes from.
struct StoreSource {
  enum class Kind { kDefault, kNone, kContent, kRaw };
  Kind kind = Kind::kDefault;
  std::string path;
  bool operator==(const StoreSource&) const = default;
};

// parseStoreSource()
//
// "default", "none", "raw:FILE" or "FILE"; std::nullopt for an empty text.
std::optional<StoreSource> parseStoreSource(const std::string& text);

// StoreConfig
//
// What a scenario's [store] section sets.
struct StoreConfig {
  protocol::nvimage::ImageIv iv = protocol::nvimage::kDefaultImageIv;
  // By image type 0x0100..0x0106; a type not listed is kDefault.
  std::map<uint16_t, StoreSource> images;
  StoreSource pcap_log;
  StoreSource dec_log;
  size_t upload_piece = 1024;
  std::vector<std::string> faults;
};

// StoreFault
//
// One armed fault of the store (see the file comment).
struct StoreFault {
  enum class Kind { kNoAnswer, kWrongOffset, kWrongType, kBadStatus, kLate };
  enum class Step { kAny, kChunk, kBlockEnd, kUpload, kSize, kReadFile };
  Kind kind = Kind::kNoAnswer;
  Step step = Step::kAny;
  uint32_t value = 0;  // the status of kBadStatus, the delay of kLate
  int count = 1;
};

// parseStoreFault()
//
// Reads a fault text; std::nullopt with the reason in `error`.
std::optional<StoreFault> parseStoreFault(const std::string& text, std::string* error = nullptr);

// ImageStore
//
// The store of one modem, one of its extensions. Runs on the bus's thread like the modem.
class ImageStore : public ModemExtension {
 public:
  // The stores of the modem with address `mac`, filled from `config` (files read now). `error`
  // names a file that cannot be read or an image that cannot be stored; the store then holds
  // nothing for it.
  ImageStore(const StoreConfig& config, const protocol::nvimage::MacAddress& mac,
             platform::Clock& clock, std::string* error = nullptr);

  // ModemExtension.
  bool handles(uint16_t code) const override;
  void onHostMessage(const Message& message, MessageSink& sink) override;
  void onReset() override;
  std::optional<std::chrono::milliseconds> timeToNextTimer() const override;
  void runTimers(MessageSink& sink) override;
  std::optional<MessageHandler::CommandResult> onCommand(const std::string& command) override;

  // arm()
  //
  // Arms a fault (text as above); false with the reason in `error`.
  bool arm(const std::string& text, std::string* error = nullptr);

  // stored(), setStored()
  //
  // The stored bytes of image `type` (empty when none), and their replacement.
  std::vector<uint8_t> stored(uint16_t type) const;
  void setStored(uint16_t type, std::vector<uint8_t> bytes);

  // Counters for tests and the status line.
  int downloadsCommitted() const { return downloads_committed_; }
  int blockEnds() const { return block_ends_; }
  int chunksReceived() const { return chunks_received_; }
  int uploadsCompleted() const { return uploads_completed_; }

 private:
  struct Pending {
    platform::SteadyTime at;
    uint16_t code;
    std::vector<uint8_t> value;
  };
  struct Upload {
    uint16_t type = 0;
    std::vector<uint8_t> image;
    std::vector<protocol::nvimage::UploadPacket> packets;
    size_t next = 0;  // the packet sent last and awaiting its status
  };

  // The fault that shapes the next answer of `step`, taken (its count lowered).
  std::optional<StoreFault> takeFault(StoreFault::Step step);
  // Sends one answer through the faults of `step`.
  void answer(StoreFault::Step step, uint16_t code, uint16_t type, uint32_t offset,
              std::optional<uint32_t> status, std::span<const uint8_t> data, MessageSink& sink);
  void download(const Message& message, MessageSink& sink);
  void uploadRequest(const Message& message, MessageSink& sink);
  void uploadStatus(const Message& message, MessageSink& sink);
  void sendUploadPacket(MessageSink& sink);
  void uploadCmd(const Message& message, MessageSink& sink);
  void readFile(const Message& message, MessageSink& sink);

  platform::Clock& clock_;
  size_t upload_piece_;
  std::map<uint16_t, std::vector<uint8_t>> images_;
  std::map<std::string, std::vector<uint8_t>> files_;
  std::vector<StoreFault> faults_;
  std::vector<Pending> pending_;

  // The download in progress: its type and what has arrived.
  uint16_t download_type_ = 0;
  std::optional<protocol::nvimage::ImageAssembler> download_;
  std::optional<Upload> upload_;

  int downloads_committed_ = 0;
  int block_ends_ = 0;
  int chunks_received_ = 0;
  int uploads_completed_ = 0;
};

// defaultStoreContent()
//
// The content the store generates for image `type` (the default tree, a certificate text, the
// EAP parameter items) or file `path`; the same for every modem.
std::vector<uint8_t> defaultStoreContent(uint16_t type);
std::vector<uint8_t> defaultLogFile(const std::string& path);

}  // namespace wmx::emu
