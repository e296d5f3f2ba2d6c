/*
 * Implements the built-in authenticator. start() keeps the peer and sends an EAP Identity request
 * under a new identifier. fromHost() accepts only the matching response, stores any identity it
 * carries, and replies Success or Failure according to refuse_. It then ends the conversation and
 * reports the verdict with an empty MSK.
 */
#include "emulator/authenticator.h"

namespace wmx::emu {

namespace {

constexpr uint8_t kEapRequest = 1;
constexpr uint8_t kEapResponse = 2;
constexpr uint8_t kEapSuccess = 3;
constexpr uint8_t kEapFailure = 4;
constexpr uint8_t kEapTypeIdentity = 1;

}  // namespace

void LocalAuthenticator::start(AuthenticatorPeer& peer) {
  peer_ = &peer;
  // The identifier is a uint8_t, so after 255 it wraps to 0.
  ++id_;
  const uint8_t request[] = {kEapRequest, id_, 0x00, 0x05, kEapTypeIdentity};
  peer.sendEapToHost(request);
}

void LocalAuthenticator::fromHost(std::span<const uint8_t> packet) {
  if (!peer_) return;
  // Code, identifier, length (big-endian, covering the whole packet), type.
  if (packet.size() < 5 || packet[0] != kEapResponse || packet[1] != id_) return;
  // The length is big-endian, so bytes 0x00 0x0A give 10; bytes past that length are ignored.
  size_t length = static_cast<size_t>(packet[2]) << 8 | packet[3];
  if (length < 5 || length > packet.size()) return;
  if (packet[4] == kEapTypeIdentity) identity_.assign(packet.begin() + 5, packet.begin() + length);
  const uint8_t verdict[] = {refuse_ ? kEapFailure : kEapSuccess, id_, 0x00, 0x04};
  // peer_ is cleared before the callbacks, so later host packets are dropped and a start() made
  // from a callback is kept.
  AuthenticatorPeer* peer = peer_;
  peer_ = nullptr;
  peer->sendEapToHost(verdict);
  peer->authenticationDone(!refuse_, {});
}

}  // namespace wmx::emu
