#pragma once
// "idioma.json": the language the game starts in, written by "instala".

#include <filesystem>
#include <string>
#include <string_view>

namespace mf::app {

// The exact bytes of "idioma.json": three lines, the language as a JSON string.
std::string idioma_json(std::string_view idioma);
// Writes "idioma.json" into the folder; a failure is swallowed.
void write_idioma_json(const std::filesystem::path& dir, std::string_view idioma);

}  // namespace mf::app
