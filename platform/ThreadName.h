// Names threads for debuggers and sanitizer reports.
#pragma once

namespace platform {

// Sets the calling thread's name (cut to the system's 15 characters).
void SetCurrentThreadName(const char* name);

} // namespace platform
