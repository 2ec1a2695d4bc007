#pragma once
// The system's folder picker, one of the framework's services beside the window and the bridge.

#include <filesystem>
#include <optional>
#include <string>

namespace mf::framework {

// Shows the folder picker (no owner window) opened at `inicio` and waits for it: the chosen folder in
// display form (bytes that are not UTF-8 become U+FFFD), or nothing when the user cancels or no main
// loop runs to show it. Call it off the UI thread (the blocking pool): the dialog itself is handed to
// the main loop, so the window keeps working while the user chooses.
std::optional<std::string> elegir_carpeta(const std::optional<std::filesystem::path>& inicio);

}  // namespace mf::framework
