#include "protocol/hci/items.h"

#include <algorithm>
#include <cstring>

namespace wmx::protocol::hci {

std::optional<Item> ItemReader::next() {
  if (error_ != ItemError::kNone || offset_ >= buffer_.size()) return std::nullopt;
  const size_t left = buffer_.size() - offset_;
  if (left < 2) {
    error_ = ItemError::kShortHeader;
    return std::nullopt;
  }
  const uint8_t* p = buffer_.data() + offset_;
  size_t header = 2;
  size_t length = p[1];
  if (form_ == LengthForm::kLong && p[1] == 0x82) {
    if (left < 4) {
      error_ = ItemError::kShortHeader;
      return std::nullopt;
    }
    header = 4;
    length = static_cast<size_t>(p[2]) << 8 | p[3];
  }
  if (length > left - header) {
    error_ = ItemError::kTruncated;
    return std::nullopt;
  }
  Item item;
  item.type = p[0];
  item.offset = offset_;
  item.value = buffer_.subspan(offset_ + header, length);
  offset_ += header + length;
  return item;
}

const Item* ItemList::find(uint8_t type) const {
  for (const Item& item : items) {
    if (item.type == type) return &item;
  }
  return nullptr;
}

ItemList parseItems(std::span<const uint8_t> buffer, LengthForm form) {
  ItemList list;
  ItemReader reader(buffer, form);
  while (std::optional<Item> item = reader.next()) list.items.push_back(*item);
  list.error = reader.error();
  list.stop_offset = reader.offset();
  return list;
}

const char* itemErrorName(ItemError error) {
  switch (error) {
    case ItemError::kNone:
      return "none";
    case ItemError::kShortHeader:
      return "short item header";
    case ItemError::kTruncated:
      return "truncated item";
  }
  return "?";
}

size_t itemSize(size_t length, LengthForm form) {
  return (form == LengthForm::kLong && length >= 0x80 ? 4 : 2) + length;
}

bool appendItem(std::vector<uint8_t>& out, uint8_t type, std::span<const uint8_t> value,
                LengthForm form) {
  if (form == LengthForm::kShort && value.size() > 0xFF) return false;
  if (value.size() > 0xFFFF) return false;
  out.push_back(type);
  if (form == LengthForm::kLong && value.size() >= 0x80) {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(value.size() >> 8));
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.push_back(static_cast<uint8_t>(value.size()));
  }
  out.insert(out.end(), value.begin(), value.end());
  return true;
}

size_t copyValue(std::span<uint8_t> field, std::span<const uint8_t> value) {
  const size_t n = std::min(field.size(), value.size());
  if (n > 0) std::memcpy(field.data(), value.data(), n);
  std::fill(field.begin() + n, field.end(), 0);
  return n;
}

}  // namespace wmx::protocol::hci
