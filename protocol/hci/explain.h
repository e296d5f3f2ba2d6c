#pragma once

// Modem control messages as text for people: the message's name and code, then its fields and
// information items one per line. Used by tools that show what passes between host and modem.
// Nothing secret is ever written out: the payloads of secret messages and the values of key,
// PIN and PUK items are replaced by "[not shown]". No I/O.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wmx::protocol::hci {

// itemName()
//
// A short name of information item `type` ("RSSI", "INFORM_SUBSCRIPTION_NSP_NAME"), or nullptr
// for a type without one.
const char* itemName(uint8_t type);

// explainMessage()
//
// The lines describing one message: the first names it ("CMD_EVT_SCAN_RESULT (0x810F), 58
// bytes"), each further line, indented by two spaces per level, shows a field or an item. A
// trace report shows the message it carries, one level deeper. A message that is damaged (too
// short, a length past the buffer, an item past the payload) says so on its last line; nothing
// past `message` is read.
std::vector<std::string> explainMessage(std::span<const uint8_t> message);

}  // namespace wmx::protocol::hci
