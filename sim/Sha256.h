#pragma once
#include <optional>
#include <string>

namespace kfw::sim {

// SHA-256 of a file's contents as 64 lower-case hex digits; nullopt when the
// file cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path);

} // namespace kfw::sim
