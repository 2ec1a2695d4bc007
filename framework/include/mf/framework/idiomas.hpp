#pragma once
// The user's languages as the web view wants them.

#include <string>
#include <vector>

namespace mf::framework {

// Language tags ("tr-TR", "tr", "en") from locale names in the user's order of preference, as GLib's
// g_get_language_names() gives them from LANGUAGE, LC_ALL, LC_MESSAGES and LANG ("tr_TR.UTF-8",
// "de_DE@euro"): codeset and modifier dropped, "_" written "-", repeats and the C locale left out.
// `nombres` ends with a null pointer.
std::vector<std::string> etiquetas_idioma(const char* const* nombres);

}  // namespace mf::framework
