#pragma once

// Text and record conversions between the service's byte strings and the Common API's UTF-16
// records. The service's text is UTF-8 (ASCII in practice); a byte that is not valid UTF-8 is
// taken as Latin-1, so nothing the service sends is ever dropped or read past its field.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/ipc/ipc_items.h"
#include "sdk/include/wimax_api.h"

namespace wmx::sdk {

// toUtf16()
//
// Writes `text` (up to its first NUL) into `out` as UTF-16, at most `capacity` - 1 units and a
// terminator. Returns the units written without the terminator. `capacity` 0 writes nothing.
size_t toUtf16(std::string_view text, WIMAX_API_WCHAR* out, size_t capacity);

// fromUtf16()
//
// The UTF-8 form of the NUL-terminated `text`, reading at most `max_units` units and keeping at
// most `max_bytes` bytes (never a partial character). A null `text` gives "".
std::string fromUtf16(const WIMAX_API_WCHAR* text, size_t max_units, size_t max_bytes);

// fieldText()
//
// The text of a fixed, NUL-padded field.
std::string_view fieldText(std::span<const uint8_t> field);

// toNspInfo()
//
// A network entry as the Common API's 276-byte record.
NspInfo toNspInfo(const protocol::ipc::NetworkEntry& entry);

}  // namespace wmx::sdk
