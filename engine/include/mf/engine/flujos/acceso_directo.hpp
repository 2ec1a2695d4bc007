#pragma once
// Desktop shortcut to the game's launcher.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mf/core/fallo.hpp"

namespace mf {

// The shortcut for an install folder: target its launcher, working folder the folder itself.
Resultado<void> crear_acceso_hub(const std::filesystem::path& carpeta);

// Creates or overwrites the desktop shortcut, in the platform's form.
Resultado<void> crear_acceso_directo(const std::filesystem::path& trabajo, const std::filesystem::path& destino);

// The Windows form: PowerShell drives WScript.Shell to save "Marl & Flint.lnk" under
// %USERPROFILE%\Desktop. Built everywhere so it can be tested with a stand-in "powershell".
namespace acceso_powershell {
// A single-quoted PowerShell string; every character PowerShell reads as a single quote is doubled.
std::string cadena(std::string_view texto);
// The one-line script of four statements.
std::string guion(const std::filesystem::path& enlace, const std::filesystem::path& destino,
                  const std::filesystem::path& trabajo);
// The arguments given to "powershell".
std::vector<std::string> argumentos(const std::string& guion);
Resultado<void> crear(const std::filesystem::path& trabajo, const std::filesystem::path& destino);
}  // namespace acceso_powershell

// The freedesktop form: "Marl & Flint.desktop" in the user's desktop folder.
namespace acceso_escritorio {
// An argument of the Exec key, quoted and escaped as desktop entries require.
std::string argumento_exec(std::string_view texto);
// A value of type string, escaped.
std::string valor(std::string_view texto);
// The whole desktop entry; with an icon file, its Icon key.
std::string entrada(const std::filesystem::path& destino, const std::filesystem::path& trabajo,
                    const std::optional<std::filesystem::path>& icono = std::nullopt);
// The game's icon file in the install folder ("MarlAndFlint.ico"), when it is there: a desktop
// shortcut without an icon of its own shows its target's.
std::optional<std::filesystem::path> icono_del_juego(const std::filesystem::path& carpeta);
// The user's desktop folder: XDG_DESKTOP_DIR, then user-dirs.dirs, then $HOME/Desktop.
Resultado<std::filesystem::path> carpeta_escritorio();
Resultado<void> crear(const std::filesystem::path& trabajo, const std::filesystem::path& destino);
}  // namespace acceso_escritorio

}  // namespace mf
