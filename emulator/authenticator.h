#pragma once

// The network's side of EAP during the modem's network entry. The modem hands every EAP packet
// the host sends to the authenticator and every packet the authenticator produces to the host;
// the authenticator tells when it has decided. A relay to a real EAP server (RADIUS) plugs in
// here; `LocalAuthenticator` is the built-in stand-in.

#include <cstdint>
#include <span>
#include <vector>

namespace wmx::emu {

// AuthenticatorPeer
//
// The modem as the authenticator sees it. Only called on the bus's thread.
class AuthenticatorPeer {
 public:
  virtual ~AuthenticatorPeer() = default;

  // sendEapToHost()
  //
  // One EAP packet for the host (request, success or failure).
  virtual void sendEapToHost(std::span<const uint8_t> packet) = 0;

  // authenticationDone()
  //
  // The server's verdict, with the MSK it derived when it accepted the peer (may be empty).
  virtual void authenticationDone(bool success, std::span<const uint8_t> msk) = 0;
};

// Authenticator
//
// One EAP conversation at a time. Every call runs on the bus's thread; an authenticator that
// waits on a socket exposes it through `eventFd()` and is called on `onEvent()`.
class Authenticator {
 public:
  virtual ~Authenticator() = default;

  // start()
  //
  // A new conversation for the peer; `peer` stays valid until the next start() or abort().
  virtual void start(AuthenticatorPeer& peer) = 0;

  // fromHost()
  //
  // One EAP packet from the host.
  virtual void fromHost(std::span<const uint8_t> packet) = 0;

  // abort()
  //
  // The entry ended (disconnect, radio off, unplug): forget the conversation.
  virtual void abort() {}

  // eventFd() / onEvent()
  //
  // A descriptor to poll for reading, or -1; onEvent() when it is readable.
  virtual int eventFd() const { return -1; }
  virtual void onEvent() {}
};

// LocalAuthenticator
//
// Asks for the identity, then accepts (EAP-Success) or refuses (EAP-Failure) whatever answers.
class LocalAuthenticator : public Authenticator {
 public:
  explicit LocalAuthenticator(bool refuse) : refuse_(refuse) {}

  void start(AuthenticatorPeer& peer) override;
  void fromHost(std::span<const uint8_t> packet) override;
  void abort() override { peer_ = nullptr; }

  // The identity the host gave in its last Identity response.
  const std::vector<uint8_t>& identity() const { return identity_; }

 private:
  bool refuse_;
  AuthenticatorPeer* peer_ = nullptr;
  uint8_t id_ = 0;
  std::vector<uint8_t> identity_;
};

}  // namespace wmx::emu
