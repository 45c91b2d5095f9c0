// Conversions between the program's wide texts and the narrow (UTF-8) texts of files,
// terminals and the run log.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 of a wide text; characters that cannot be encoded become '?'.
std::string Narrow(std::wstring_view text);
// Wide text of UTF-8; bytes that are not valid UTF-8 are taken one by one as Latin-1.
std::wstring Widen(std::string_view text);

} // namespace platform
