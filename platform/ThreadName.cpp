/*
 * Names the calling thread through pthread_setname_np after cutting the name into a 16-byte
 * buffer.
 */
#include "platform/ThreadName.h"

#include <cstring>
#include <pthread.h>

namespace platform {

void SetCurrentThreadName(const char* name)
{
    if (name == nullptr)
        return;
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1); // the kernel keeps 15 characters
    pthread_setname_np(pthread_self(), shortName);
}

} // namespace platform
