/*
 * Emulates the modem's non-volatile image store and its log files over host control messages. The
 * constructor fills images_ (stored bytes by image type) and files_ (log contents by path) from
 * the StoreConfig, then arms the configured faults. onHostMessage dispatches download chunks,
 * upload requests and acknowledgements, size and erase commands, and file reads. Each answer first
 * asks takeFault, so an armed fault can drop it, alter its fields, or hold it in pending_ until
 * runTimers sends it by the clock. Exchanges in progress live in download_ and upload_; onReset
 * clears them but keeps the stored images.
 */
#include "emulator/image_store.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "protocol/hci/builders.h"
#include "protocol/hci/message.h"
#include "protocol/hci/vendor.h"
#include "protocol/nvimage/default_tree.h"
#include "protocol/nvimage/eap_params.h"
#include "protocol/nvimage/stored_image.h"

namespace wmx::emu {

namespace hci = protocol::hci;
namespace nv = protocol::nvimage;
using std::chrono::milliseconds;

namespace {

// The most a download may bring into one image.
constexpr size_t kMaxStoreImage = 256 * 1024;
// Data bytes of one read-file answer.
constexpr size_t kReadFilePiece = 1024;
// Data bytes an upload packet may carry in one message to the host.
constexpr size_t kMaxUploadPiece = 4086;
// The offset a "wrong-offset" block-end status carries.
constexpr uint32_t kWrongEndOffset = 0x12345678;

// These are the only paths a read-file request can find; the constructor decides whether each one
// has content.
constexpr const char* kPcapPath = "/log/pcap.pcap";
constexpr const char* kDecPath = "/log/dec.log";

// Reads a whole file in binary. Returns nullopt only when the file cannot be opened, so an empty
// file gives an empty vector.
std::optional<std::vector<uint8_t>> loadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// At least four lowercase hex digits, e.g. 0x1a gives "001a".
std::string hex4(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

// Where the fields a fault changes sit in an answer's payload.
struct Fields {
  std::optional<size_t> type_at;
  std::optional<size_t> offset_at;
  std::optional<size_t> status_at;
};

// Overwrites four bytes at `at`, most significant byte first. Every caller writes only inside the
// payload it has already built.
void put32At(std::vector<uint8_t>& payload, size_t at, uint32_t v) {
  payload[at] = static_cast<uint8_t>(v >> 24);
  payload[at + 1] = static_cast<uint8_t>(v >> 16);
  payload[at + 2] = static_cast<uint8_t>(v >> 8);
  payload[at + 3] = static_cast<uint8_t>(v);
}

}  // namespace

// Maps "default" and "none" to their kinds and "raw:PATH" to a raw file. Any other text is taken
// as a content file path. An empty text or a bare "raw:" is rejected.
std::optional<StoreSource> parseStoreSource(const std::string& text) {
  if (text.empty()) return std::nullopt;
  if (text == "default") return StoreSource{StoreSource::Kind::kDefault, {}};
  if (text == "none") return StoreSource{StoreSource::Kind::kNone, {}};
  if (text.rfind("raw:", 0) == 0) {
    if (text.size() == 4) return std::nullopt;
    return StoreSource{StoreSource::Kind::kRaw, text.substr(4)};
  }
  return StoreSource{StoreSource::Kind::kContent, text};
}

std::optional<StoreFault> parseStoreFault(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<StoreFault> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::istringstream in(text);
  std::string word;
  if (!(in >> word)) return fail("empty store fault");
  StoreFault fault;
  std::string value;
  if (size_t eq = word.find('='); eq != std::string::npos) {
    value = word.substr(eq + 1);
    word = word.substr(0, eq);
  }
  // Base 0 lets stoull read decimal, 0x-prefixed hex or 0-prefixed octal. Trailing characters,
  // values above 32 bits and stoull's exceptions all count as failure.
  auto number = [&](const std::string& v, uint32_t* out) {
    try {
      size_t used = 0;
      unsigned long long n = std::stoull(v, &used, 0);
      if (used != v.size() || n > 0xFFFFFFFFull) return false;
      *out = static_cast<uint32_t>(n);
      return true;
    } catch (...) {
      return false;
    }
  };
  if (word == "no-answer") {
    fault.kind = StoreFault::Kind::kNoAnswer;
  } else if (word == "wrong-offset") {
    fault.kind = StoreFault::Kind::kWrongOffset;
  } else if (word == "wrong-type") {
    fault.kind = StoreFault::Kind::kWrongType;
  } else if (word == "bad-status") {
    fault.kind = StoreFault::Kind::kBadStatus;
    if (!number(value, &fault.value)) return fail("bad-status=S needs a status");
  } else if (word == "late") {
    fault.kind = StoreFault::Kind::kLate;
    // Delays above 3600000 ms, one hour, are refused.
    if (!number(value, &fault.value) || fault.value > 3600000) return fail("late=MS needs a delay");
  } else {
    return fail("unknown store fault '" + word + "'");
  }
  // Only bad-status and late take a value; any other fault given one is refused.
  if (fault.kind != StoreFault::Kind::kBadStatus && fault.kind != StoreFault::Kind::kLate &&
      !value.empty()) {
    return fail(word + " takes no value");
  }
  // Each later word either picks the step the fault applies to, with the last one winning, or sets
  // its count. Without them, step and count keep their StoreFault defaults.
  static const std::map<std::string, StoreFault::Step> kSteps = {
      {"any", StoreFault::Step::kAny},
      {"chunk", StoreFault::Step::kChunk},
      {"block-end", StoreFault::Step::kBlockEnd},
      {"upload", StoreFault::Step::kUpload},
      {"size", StoreFault::Step::kSize},
      {"read-file", StoreFault::Step::kReadFile}};
  while (in >> word) {
    if (word.rfind("count=", 0) == 0) {
      uint32_t count = 0;
      if (!number(word.substr(6), &count) || count < 1 || count > 100000) {
        return fail("count=N needs 1..100000");
      }
      fault.count = static_cast<int>(count);
    } else if (auto step = kSteps.find(word); step != kSteps.end()) {
      fault.step = step->second;
    } else {
      return fail("unknown word '" + word + "' in store fault");
    }
  }
  return fault;
}

// The tree image gets the built-in XML, and the EAP parameters image gets an encoded record with
// fixed test identities (empty if encoding fails). Every other type gets generated
// certificate-like text.
std::vector<uint8_t> defaultStoreContent(uint16_t type) {
  if (type == nv::kImageTree) {
    std::string_view xml = nv::defaultTreeXml();
    return std::vector<uint8_t>(xml.begin(), xml.end());
  }
  if (type == nv::kImageEapParams) {
    nv::EapParams params;
    params.anonymous_id = "anonymous@wmx.test";
    params.inner_nai = "emu@wmx.test";
    return nv::encodeEapParams(params).value_or(std::vector<uint8_t>{});
  }
  // A certificate-shaped text that compresses well: the large one passes 8192 bytes of content
  // while its compressed form stays far within what reading accepts.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 180 lines for the large certificate, 20 for the device one, 14 for the rest. Each line is
  // padded to 64 characters plus a newline.
  const int lines = type == nv::CERT_TYPE_CRT_LARGE ? 180 : type == nv::CERT_TYPE_DEVICE ? 20 : 14;
  std::string text = "-----BEGIN CERTIFICATE-----\n";
  for (int i = 0; i < lines; ++i) {
    char head[24];
    std::snprintf(head, sizeof head, "WmxEmu%04x%04d", type, i);
    std::string line = head;
    for (size_t k = 0; line.size() < 64; ++k) line += kAlphabet[(k + i) % kAlphabet.size()];
    text += line + "\n";
  }
  text += "-----END CERTIFICATE-----\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> defaultLogFile(const std::string& path) {
  if (path == kPcapPath) {
    // A pcap file header (little-endian, version 2.4, link type 1) and one empty record.
    std::vector<uint8_t> out = {0xd4, 0xc3, 0xb2, 0xa1, 2,    0,    4, 0, 0, 0, 0, 0,
                                0,    0,    0,    0,    0xff, 0xff, 0, 0, 1, 0, 0, 0};
    // Adds 16 + 1500 bytes after the 24-byte header, each set from its own index by the loop
    // below.
    out.resize(out.size() + 16 + 1500, 0);
    for (size_t i = 24; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13);
    return out;
  }
  std::string text;
  // The decoder log is 120 numbered text lines.
  for (int i = 0; i < 120; ++i) {
    text += "EAP decoder: step " + std::to_string(i) + " of the emulated modem's authentication\n";
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

ImageStore::ImageStore(const StoreConfig& config, const nv::MacAddress& mac, platform::Clock& clock,
                       std::string* error)
    : clock_(clock), upload_piece_(std::clamp<size_t>(config.upload_piece, 1, kMaxUploadPiece)) {
  const nv::ImageCipher cipher(mac, config.iv);
  // Keeps only the first reported problem. Construction goes on, leaving out just the image or
  // file that failed.
  auto note = [&](const std::string& why) {
    if (error && error->empty()) *error = why;
  };
  // Walks every type from the tree image through the large certificate. A type missing from
  // config.images uses a default-constructed StoreSource.
  for (uint16_t type = nv::kImageTree; type <= nv::CERT_TYPE_CRT_LARGE; ++type) {
    auto it = config.images.find(type);
    StoreSource source = it == config.images.end() ? StoreSource{} : it->second;
    std::vector<uint8_t> content;
    switch (source.kind) {
      case StoreSource::Kind::kNone:
        continue;
      // Raw files are stored byte for byte, bypassing encodeStoredImage.
      case StoreSource::Kind::kRaw: {
        std::optional<std::vector<uint8_t>> raw = loadFile(source.path);
        if (!raw) {
          note(source.path + ": cannot read");
          continue;
        }
        images_[type] = std::move(*raw);
        continue;
      }
      case StoreSource::Kind::kContent: {
        std::optional<std::vector<uint8_t>> file = loadFile(source.path);
        if (!file) {
          note(source.path + ": cannot read");
          continue;
        }
        content = std::move(*file);
        break;
      }
      case StoreSource::Kind::kDefault:
        content = defaultStoreContent(type);
        break;
    }
    // Content and default sources are wrapped by encodeStoredImage with the cipher built from the
    // MAC and IV. On error the type stays absent from images_.
    nv::StoredImage image = nv::encodeStoredImage(type, cipher, content);
    if (image.error != nv::ImageError::kNone) {
      note("image " + hex4(type) + ": " + nv::imageErrorName(image.error));
      continue;
    }
    images_[type] = std::move(image.stored);
  }
  // The same rules for both log paths: none leaves the path out of files_, default generates
  // content, and anything else reads source.path.
  for (const auto& [path, source] :
       {std::pair{kPcapPath, config.pcap_log}, {kDecPath, config.dec_log}}) {
    if (source.kind == StoreSource::Kind::kNone) continue;
    if (source.kind == StoreSource::Kind::kDefault) {
      files_[path] = defaultLogFile(path);
      continue;
    }
    std::optional<std::vector<uint8_t>> file = loadFile(source.path);
    if (!file) {
      note(source.path + ": cannot read");
      continue;
    }
    files_[path] = std::move(*file);
  }
  // Configured faults are armed in order through the same arm() used by the store-fault command.
  for (const std::string& text : config.faults) {
    std::string why;
    if (!arm(text, &why)) note("store fault: " + why);
  }
}

bool ImageStore::handles(uint16_t code) const {
  return code == hci::CMD_EVT_DOWNLOAD_IMAGE || code == hci::CMD_EVT_UPLOAD_IMAGE_REQUEST ||
         code == hci::CMD_EVT_UPLOAD_IMAGE_STATUS || code == hci::CMD_EVT_UPLOAD_IMAGE_CMD ||
         code == hci::CMD_EVT_READ_FILE;
}

// Routes the same five codes that handles() accepts; any other type is ignored.
void ImageStore::onHostMessage(const Message& message, MessageSink& sink) {
  switch (message.type) {
    case hci::CMD_EVT_DOWNLOAD_IMAGE:
      return download(message, sink);
    case hci::CMD_EVT_UPLOAD_IMAGE_REQUEST:
      return uploadRequest(message, sink);
    case hci::CMD_EVT_UPLOAD_IMAGE_STATUS:
      return uploadStatus(message, sink);
    case hci::CMD_EVT_UPLOAD_IMAGE_CMD:
      return uploadCmd(message, sink);
    case hci::CMD_EVT_READ_FILE:
      return readFile(message, sink);
    default:
      return;
  }
}

void ImageStore::onReset() {
  // The store is non-volatile; only the exchanges in progress are gone.
  download_.reset();
  upload_.reset();
  pending_.clear();
}

// Time until the earliest pending answer, rounded up so that waiting this long finds it due. It is
// 0 when the answer is already due.
std::optional<milliseconds> ImageStore::timeToNextTimer() const {
  if (pending_.empty()) return std::nullopt;
  auto earliest = std::min_element(pending_.begin(), pending_.end(),
                                   [](const Pending& a, const Pending& b) { return a.at < b.at; });
  return std::max(std::chrono::ceil<milliseconds>(earliest->at - clock_.now()), milliseconds(0));
}

void ImageStore::runTimers(MessageSink& sink) {
  const auto now = clock_.now();
  std::vector<Pending> due;
  // Moves each due entry into `due` and removes it in one pass; entries not yet due stay.
  std::erase_if(pending_, [&](Pending& p) {
    if (p.at > now) return false;
    due.push_back(std::move(p));
    return true;
  });
  // stable_sort keeps arming order among answers due at the same instant.
  std::stable_sort(due.begin(), due.end(),
                   [](const Pending& a, const Pending& b) { return a.at < b.at; });
  for (const Pending& p : due) sink.sendToHost(p.code, p.value);
}

std::optional<MessageHandler::CommandResult> ImageStore::onCommand(const std::string& command) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  // The rest of the line, including its leading space, is fault text; parseStoreFault's stream
  // skips the space.
  if (verb == "store-fault") {
    std::string rest;
    std::getline(in, rest);
    std::string why;
    if (!arm(rest, &why)) return MessageHandler::CommandResult{false, why};
    return MessageHandler::CommandResult{true, "ok"};
  }
  // Lists every type's stored size (0 when absent), followed by the download, block-end and upload
  // counters.
  if (verb == "store-show") {
    std::string out;
    for (uint16_t type = nv::kImageTree; type <= nv::CERT_TYPE_CRT_LARGE; ++type) {
      auto it = images_.find(type);
      out += (out.empty() ? "" : " ") + hex4(type) + "=" +
             std::to_string(it == images_.end() ? 0 : it->second.size());
    }
    out += " downloads=" + std::to_string(downloads_committed_) +
           " block_ends=" + std::to_string(block_ends_) +
           " uploads=" + std::to_string(uploads_completed_);
    return MessageHandler::CommandResult{true, out};
  }
  if (verb == "store-erase") {
    std::string type_text;
    in >> type_text;
    try {
      // Base 0 accepts hex such as 0x0102. The value is cut to 16 bits. Erasing an absent type
      // still answers ok, while a missing or non-numeric TYPE throws and gets the usage answer.
      unsigned long type = std::stoul(type_text, nullptr, 0);
      images_.erase(static_cast<uint16_t>(type));
      return MessageHandler::CommandResult{true, "ok"};
    } catch (...) {
      return MessageHandler::CommandResult{false, "store-erase TYPE"};
    }
  }
  return std::nullopt;
}

bool ImageStore::arm(const std::string& text, std::string* error) {
  std::optional<StoreFault> fault = parseStoreFault(text, error);
  if (!fault) return false;
  faults_.push_back(*fault);
  return true;
}

std::vector<uint8_t> ImageStore::stored(uint16_t type) const {
  auto it = images_.find(type);
  return it == images_.end() ? std::vector<uint8_t>{} : it->second;
}

// An empty vector removes the type, so stored() cannot tell an empty image from an absent one.
void ImageStore::setStored(uint16_t type, std::vector<uint8_t> bytes) {
  if (bytes.empty()) {
    images_.erase(type);
  } else {
    images_[type] = std::move(bytes);
  }
}

// The first armed fault whose step matches, or is kAny, is taken. Its count drops by one and it is
// removed at zero, so count=3 affects three answers.
std::optional<StoreFault> ImageStore::takeFault(StoreFault::Step step) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->step != StoreFault::Step::kAny && it->step != step) continue;
    StoreFault fault = *it;
    if (--it->count <= 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

// Builds the answer, lets at most one matching fault change it, then sends it now or holds it for
// runTimers.
void ImageStore::answer(StoreFault::Step step, uint16_t code, uint16_t type, uint32_t offset,
                        std::optional<uint32_t> status, std::span<const uint8_t> data,
                        MessageSink& sink) {
  // Image answers: type (2), offset (4), then the status (4) or the data.
  std::vector<uint8_t> payload;
  hci::putBe16(payload, type);
  hci::putBe32(payload, offset);
  if (status) hci::putBe32(payload, *status);
  payload.insert(payload.end(), data.begin(), data.end());
  std::optional<StoreFault> fault = takeFault(step);
  if (fault) {
    switch (fault->kind) {
      case StoreFault::Kind::kNoAnswer:
        return;
      case StoreFault::Kind::kWrongOffset:
        // The offset field is bytes 2-5. Block-end answers get the fixed kWrongEndOffset; others
        // get the real offset plus one.
        put32At(payload, 2, step == StoreFault::Step::kBlockEnd ? kWrongEndOffset : offset + 1);
        break;
      case StoreFault::Kind::kWrongType: {
        // Flipping the lowest bit names a neighbouring type, e.g. 0x0102 becomes 0x0103.
        const uint16_t other = type ^ 0x0001;
        payload[0] = static_cast<uint8_t>(other >> 8);
        payload[1] = static_cast<uint8_t>(other);
        break;
      }
      case StoreFault::Kind::kBadStatus:
        // Only answers that carry a status change; the status starts at byte 6, after type and
        // offset.
        if (status) put32At(payload, 6, fault->value);
        break;
      case StoreFault::Kind::kLate:
        // The answer is held unchanged and sent by runTimers once the delay has passed.
        pending_.push_back({clock_.now() + milliseconds(fault->value), code, std::move(payload)});
        return;
    }
  }
  sink.sendToHost(code, payload);
}

void ImageStore::download(const Message& message, MessageSink& sink) {
  std::optional<hci::DownloadImage> chunk = hci::decodeDownloadImage(message.value);
  if (!chunk) return;
  // A chunk without data at either end offset is a block-end marker, not image bytes.
  const bool marker = chunk->data.empty() &&
                      (chunk->offset == nv::kEndOffset || chunk->offset == nv::kEndOffsetAlt);
  if (marker) {
    ++block_ends_;
    // Status stays 1 unless an assembly of the same type holds data. download_ is not cleared
    // here, so a later marker commits again with everything received so far.
    uint32_t status = 1;
    // Every block-end marker commits what has arrived: the image's last one commits it whole.
    if (download_ && download_type_ == chunk->image_type && download_->size() > 0) {
      images_[chunk->image_type] =
          std::vector<uint8_t>(download_->data().begin(), download_->data().end());
      ++downloads_committed_;
      status = 0;
    }
    return answer(StoreFault::Step::kBlockEnd, hci::CMD_EVT_DOWNLOAD_IMAGE_STATUS,
                  chunk->image_type, chunk->offset, status, {}, sink);
  }
  ++chunks_received_;
  // Offset 0 starts a new assembly capped at 256 KiB. It replaces any earlier one, even of another
  // type.
  if (chunk->offset == 0) {
    download_.emplace(kMaxStoreImage);
    download_type_ = chunk->image_type;
  }
  // Status 2 also answers chunks with no assembly under way or of another type. Otherwise appended
  // gives 0, wrong offset 2 and over the cap 3.
  uint32_t status = 2;
  if (download_ && download_type_ == chunk->image_type) {
    switch (download_->append(chunk->offset, chunk->data)) {
      case nv::ImageAssembler::Result::kAppended:
        status = 0;
        break;
      case nv::ImageAssembler::Result::kWrongOffset:
        status = 2;
        break;
      case nv::ImageAssembler::Result::kOverCap:
        status = 3;
        break;
    }
  }
  answer(StoreFault::Step::kChunk, hci::CMD_EVT_DOWNLOAD_IMAGE_STATUS, chunk->image_type,
         chunk->offset, status, {}, sink);
}

void ImageStore::uploadRequest(const Message& message, MessageSink& sink) {
  std::optional<hci::UploadImageRequest> request = hci::decodeUploadImageRequest(message.value);
  if (!request) return;
  Upload upload;
  upload.type = request->image_type;
  // The upload sends a copy of the stored bytes, empty when absent. The plan is sent one packet
  // per acknowledgement.
  upload.image = stored(request->image_type);
  upload.packets = nv::planUpload(upload.image.size(), upload_piece_);
  // Replaces any upload already under way.
  upload_ = std::move(upload);
  sendUploadPacket(sink);
}

void ImageStore::sendUploadPacket(MessageSink& sink) {
  // With no upload, or the plan used up, the state is cleared and nothing is sent.
  if (!upload_ || upload_->next >= upload_->packets.size()) {
    upload_.reset();
    return;
  }
  const nv::UploadPacket packet = upload_->packets[upload_->next];
  const uint16_t type = upload_->type;
  std::span<const uint8_t> data;
  if (packet.offset != nv::kEndOffset) {
    data = std::span<const uint8_t>(upload_->image).subspan(packet.offset, packet.length);
  }
  // The data is copied before upload_ may be reset, because the span points into upload_->image.
  std::vector<uint8_t> copy(data.begin(), data.end());
  if (packet.offset == nv::kEndOffset) {
    ++uploads_completed_;
    upload_.reset();
  }
  answer(StoreFault::Step::kUpload, hci::CMD_EVT_UPLOAD_IMAGE_RESULT, type, packet.offset,
         std::nullopt, copy, sink);
}

void ImageStore::uploadStatus(const Message& message, MessageSink& sink) {
  std::optional<hci::UploadImageStatus> status = hci::decodeUploadImageStatus(message.value);
  if (!status || !upload_ || upload_->next >= upload_->packets.size()) return;
  const nv::UploadPacket& sent = upload_->packets[upload_->next];
  // Only an acknowledgement naming the type and offset of the packet just sent, with status 0,
  // moves to the next packet.
  if (status->image_type != upload_->type || status->offset != sent.offset || status->status != 0) {
    // The host gave up on the upload (or acknowledged something else): it ends here.
    upload_.reset();
    return;
  }
  ++upload_->next;
  sendUploadPacket(sink);
}

void ImageStore::uploadCmd(const Message& message, MessageSink& sink) {
  std::optional<hci::UploadImageCmd> cmd = hci::decodeUploadImageCmd(message.value);
  if (!cmd) return;
  // 0xFFFFFFFF answers any command other than the size report and erase (0).
  uint32_t value = 0xFFFFFFFF;
  if (cmd->command == hci::kUploadCmdReportSize) {
    value = static_cast<uint32_t>(stored(cmd->image_type).size());
  } else if (cmd->command == 0) {
    images_.erase(cmd->image_type);  // erase
    value = 0;
  }
  // command (2), type (2), value (4)
  std::vector<uint8_t> payload;
  hci::putBe16(payload, cmd->command);
  hci::putBe16(payload, cmd->image_type);
  hci::putBe32(payload, value);
  std::optional<StoreFault> fault = takeFault(StoreFault::Step::kSize);
  if (fault) {
    switch (fault->kind) {
      case StoreFault::Kind::kNoAnswer:
        return;
      case StoreFault::Kind::kWrongOffset:
        payload.push_back(0);  // one byte too many: not the 8-byte answer
        break;
      case StoreFault::Kind::kWrongType:
        // Flips the lowest bit of the type field, which sits in bytes 2-3.
        payload[3] ^= 0x01;
        break;
      case StoreFault::Kind::kBadStatus:
        put32At(payload, 4, fault->value);
        break;
      case StoreFault::Kind::kLate:
        pending_.push_back({clock_.now() + milliseconds(fault->value),
                            hci::CMD_EVT_UPLOAD_IMAGE_CMD_STATUS, std::move(payload)});
        return;
    }
  }
  sink.sendToHost(hci::CMD_EVT_UPLOAD_IMAGE_CMD_STATUS, payload);
}

void ImageStore::readFile(const Message& message, MessageSink& sink) {
  std::optional<hci::ReadFile> request = hci::decodeReadFile(message.value);
  if (!request) return;
  const std::string path(request->path.begin(), request->path.end());
  int32_t status = -1;
  std::span<const uint8_t> data;
  if (auto it = files_.find(path); it != files_.end()) {
    const std::vector<uint8_t>& file = it->second;
    // An offset at or past the end gives status 0 and no data. Otherwise up to 1024 bytes go back
    // and the status is their count. An unknown path keeps -1.
    if (request->offset >= file.size()) {
      status = 0;
    } else {
      data = std::span<const uint8_t>(file).subspan(
          request->offset, std::min(kReadFilePiece, file.size() - request->offset));
      status = static_cast<int32_t>(data.size());
    }
  }
  std::optional<StoreFault> fault = takeFault(StoreFault::Step::kReadFile);
  if (fault && fault->kind == StoreFault::Kind::kNoAnswer) return;
  // The status is replaced, but any data read is still sent with it.
  if (fault && fault->kind == StoreFault::Kind::kBadStatus)
    status = static_cast<int32_t>(fault->value);
  std::optional<std::vector<uint8_t>> result =
      hci::encodeReadFileResult(status, request->path, data);
  if (!result) return;
  // The encoder's output begins with a header of kHeadSize bytes; only the bytes after it form the
  // payload handed on.
  std::vector<uint8_t> payload(result->begin() + hci::kHeadSize, result->end());
  if (fault && fault->kind == StoreFault::Kind::kLate) {
    pending_.push_back({clock_.now() + milliseconds(fault->value), hci::CMD_EVT_READ_FILE_RESULT,
                        std::move(payload)});
    return;
  }
  sink.sendToHost(hci::CMD_EVT_READ_FILE_RESULT, payload);
}

}  // namespace wmx::emu
