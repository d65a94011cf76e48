#pragma once
// The pages behind freshly allocated memory.
#include <cstddef>

// Has the system give the whole pages of [data, data + size) their memory now, without
// changing what they hold, so that the first writes there take no page faults: a thread with
// nothing else to do can take them off another's hands. False where the system cannot (before
// Linux 5.14, on Windows) or refuses; the pages then come as they are first written.
bool PrefaultPages(void* data, std::size_t size);
