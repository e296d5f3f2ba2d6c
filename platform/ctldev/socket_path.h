#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wmx::platform {

// controlDevicePath()
//
// The socket that stands for the Windows device name `name` ("\\.\NAME", or a bare "NAME"):
// <run>/NAME (paths::runDir()). std::nullopt when NAME is empty, ".", "..", longer than 64
// characters or holds a slash, a backslash or a NUL, or when the path would not fit a Unix socket
// address.
std::optional<std::string> controlDevicePath(std::string_view name);

}  // namespace wmx::platform
