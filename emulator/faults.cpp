/*
 * Parses the text form of a FaultSpec. The first whitespace-separated word names the fault and may
 * carry =VALUE. Each later word sets either the target pipe or the count. Every refusal goes
 * through fail, which writes the reason only when an error string was passed.
 */
#include "emulator/faults.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace wmx::emu {

namespace {

// Accepts only a whole decimal string that fits uint32_t. "", "12ms" and "-1" fail, because
// from_chars must consume every character and reports range overflow as an error.
bool number(const std::string& text, uint32_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<FaultSpec> fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::optional<FaultSpec> parseFault(const std::string& text, std::string* error) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return fail(error, "empty fault");
  FaultSpec spec;
  std::string name = words[0];
  std::string value;
  // Splits "delay=250" into name "delay" and value "250", dividing at the first '='.
  if (auto eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  using Kind = FaultSpec::Kind;
  if (name == "transaction-error") {
    spec.kind = Kind::kTransactionError;
  } else if (name == "stall") {
    spec.kind = Kind::kStall;
  } else if (name == "no-device") {
    spec.kind = Kind::kNoDevice;
  } else if (name == "delay") {
    spec.kind = Kind::kDelay;
    // delay is the only fault that needs a value. Plain "delay" leaves value empty, which number
    // rejects.
    if (!number(value, &spec.delay_ms)) return fail(error, "delay needs =MILLISECONDS");
  } else if (name == "short") {
    spec.kind = Kind::kShort;
  } else if (name == "long") {
    spec.kind = Kind::kLong;
  } else if (name == "bad-category") {
    spec.kind = Kind::kBadCategory;
  } else if (name == "4096") {
    spec.kind = Kind::kFullBuffer;
  } else {
    return fail(error, "unknown fault \"" + name + "\"");
  }
  // Any other fault given a value is refused, e.g. "stall=3".
  if (name != "delay" && !value.empty()) return fail(error, name + " takes no value");
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    uint32_t count = 0;
    if (w == "in") {
      spec.target = FaultSpec::Target::kIn;
    } else if (w == "out") {
      spec.target = FaultSpec::Target::kOut;
    } else if (w == "ctrl") {
      spec.target = FaultSpec::Target::kControl;
    } else if (w == "any") {
      spec.target = FaultSpec::Target::kAnyBulk;
    } else if (w.rfind("count=", 0) == 0 && number(w.substr(6), &count) && count > 0 &&
               count <= 100000) {
      spec.count = static_cast<int>(count);
    } else {
      return fail(error, "unknown fault option \"" + w + "\"");
    }
  }
  return spec;
}

}  // namespace wmx::emu
