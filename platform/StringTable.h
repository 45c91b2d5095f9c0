// The program's string table: texts by id (ids in resources/StringIds.h).
#pragma once

#include <string>

namespace platform {

// Copies the text of `id` into `text`; false (and `text` untouched) when there is none.
bool LoadString(unsigned id, std::wstring& text);

} // namespace platform
