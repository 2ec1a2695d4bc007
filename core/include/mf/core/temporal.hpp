#pragma once
// Where this user's temporary files go.

#include <filesystem>
#include <optional>

namespace mf {

// TMPDIR when set, else XDG_RUNTIME_DIR when that folder is this user's (sudo -E hands on the
// caller's); nothing when only the folder shared by all users (/tmp) is left.
std::optional<std::filesystem::path> carpeta_temporal_propia();

}  // namespace mf
