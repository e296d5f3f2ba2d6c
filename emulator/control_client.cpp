/*
 * Blocking client for the emulator's control socket. connect() opens a Unix SEQPACKET socket and
 * must finish a Hello exchange. Each public call then goes through request(), which sends one
 * tagged frame. It reads replies until one with that tag answers it. The socket stays open until
 * destruction.
 */
#include "emulator/control_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/usb/emu_wire.h"

namespace wmx::emu {

namespace wire = platform::emuwire;

EmuControl::~EmuControl() {
  if (fd_ >= 0) close(fd_);
}

bool EmuControl::connect(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit in sun_path; a longer path is refused before any
  // socket exists.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // SEQPACKET keeps message boundaries, so each recv() returns one whole frame.
  fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  // connect() succeeds only if the emulator answers the Hello.
  return request(static_cast<uint16_t>(wire::Op::kHello), 0, "");
}

bool EmuControl::fault(uint32_t modem, const std::string& text) {
  return request(static_cast<uint16_t>(wire::Op::kFault), modem, text);
}

bool EmuControl::unplug(uint32_t modem) {
  return request(static_cast<uint16_t>(wire::Op::kUnplug), modem, "");
}

bool EmuControl::replug(uint32_t modem) {
  return request(static_cast<uint16_t>(wire::Op::kReplug), modem, "");
}

bool EmuControl::command(uint32_t modem, const std::string& text, std::string* answer) {
  return request(static_cast<uint16_t>(wire::Op::kCommand), modem, text, answer);
}

bool EmuControl::request(uint16_t op, uint32_t modem, const std::string& body,
                         std::string* answer) {
  if (fd_ < 0) return false;
  // Tags start at 1 and rise with each request, so replies to earlier requests are not mistaken
  // for this one.
  uint64_t tag = next_tag_++;
  wire::Frame frame{static_cast<wire::Op>(op), modem, tag,
                    std::vector<uint8_t>(body.begin(), body.end())};
  // One answer per request is all this client reads: it takes no batches.
  if (frame.op == wire::Op::kHello) frame.body = wire::encodeU32(wire::kVersionBase);
  std::vector<uint8_t> bytes = wire::encodeFrame(frame);
  // MSG_NOSIGNAL makes a closed socket return an error instead of raising SIGPIPE; a partial send
  // also fails the request.
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return false;
  }
  std::vector<uint8_t> buffer(wire::kMaxFrame);
  for (;;) {
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    // Zero means the emulator closed the socket, and a negative value is an error; either one
    // fails the request.
    if (n <= 0) return false;
    auto reply = wire::decodeFrame(std::span(buffer.data(), static_cast<size_t>(n)));
    // Replies that do not decode or carry another tag are skipped.
    if (!reply || reply->tag != tag) continue;
    if (frame.op == wire::Op::kHello && reply->op == wire::Op::kHello) return true;
    if (reply->op != wire::Op::kComplete) continue;
    auto complete = wire::decodeComplete(reply->body);
    // The answer is filled whenever the Complete decodes, so a refusal's reason also reaches the
    // caller.
    if (complete && answer) answer->assign(complete->data.begin(), complete->data.end());
    return complete && complete->status == platform::UsbStatus::kSuccess;
  }
}

}  // namespace wmx::emu
