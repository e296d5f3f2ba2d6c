#pragma once

// How wmxctl prints: human lines or one JSON object per line (`--json`), the names of the
// Common API's values, and the texts of failures.

#include <cstdint>
#include <string>

#include "wimax_api.h"

namespace wmx::ctl {

// setJson() / json()
//
// Whether output is JSON; set once from the command line.
void setJson(bool on);
bool json();

// utf8()
//
// The UTF-8 form of a NUL-terminated UTF-16 field of at most `max_units` units.
std::string utf8(const WIMAX_API_WCHAR* text, size_t max_units);

// jsonString()
//
// `s` as a quoted JSON string.
std::string jsonString(const std::string& s);

// statusName() / progressName()
//
// The device status and the connection progress as words.
const char* statusName(uint32_t status);
const char* progressName(uint32_t progress);

// stageName()
//
// The stage of a network entry that a connection progress value stands for: "ranging", "SBC",
// "authentication", "registration".
const char* stageName(uint32_t progress);

// mac()
//
// Six bytes as "00:1e:31:00:00:01".
std::string mac(const uint8_t* bytes);

// nspText()
//
// An NSP id as six hexadecimal digits.
std::string nspText(uint32_t nsp_id);

// fail()
//
// Reports that `what` failed with `ret` (stderr, or a JSON object on stdout); returns the exit
// code 1.
int fail(const char* what, WIMAX_API_RET ret);

// refuse()
//
// Reports why a command cannot be done (`message` is a whole sentence); returns the exit code 1.
int refuse(const std::string& message);

// printLine()
//
// Prints `human` or `json_object` (one line) and flushes.
void printLine(const std::string& human, const std::string& json_object);

}  // namespace wmx::ctl
