#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The profile-string functions over INI files (Config.ini, ExtInfo.ini), with the behaviour
// the stack relies on from Windows: section and key names compare case-insensitively, values
// lose surrounding blanks and one pair of enclosing quotes, a missing file, section or key
// reads as the caller's default, and a write creates the file (never its folder) and keeps
// every other line. Writers hold an exclusive `flock` on `<file>.lock` and replace the file by
// an atomic rename, so readers in other processes see either the old or the new file.
namespace wmx::platform::ini {

// getPrivateProfileString()
//
// The value of `key` in `section` of the file at `path`, or `default_value` when the file,
// the section or the key is missing.
std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, const std::string& path);

// getPrivateProfileInt()
//
// The value of `key` read as an integer: optional sign, then decimal digits or "0x" and hex
// digits, up to the first other character (a value without digits reads as 0). Returns
// `default_value` when the key is missing.
int getPrivateProfileInt(std::string_view section, std::string_view key, int default_value,
                         const std::string& path);

// writePrivateProfileString()
//
// Sets `key` in `section` to `value`, adding the section and key when missing. A missing
// `value` deletes the key; a missing `key` deletes the whole section. Returns false when the
// file cannot be written (for example when its folder does not exist).
bool writePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value, const std::string& path);

// getPrivateProfileSectionNames()
//
// The names of the file's sections, in file order (empty when the file is missing).
std::vector<std::string> getPrivateProfileSectionNames(const std::string& path);

// getPrivateProfileKeys()
//
// The key names of `section`, in file order.
std::vector<std::string> getPrivateProfileKeys(std::string_view section, const std::string& path);

}  // namespace wmx::platform::ini
