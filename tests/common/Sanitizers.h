#pragma once
// Whether this test was built with AddressSanitizer (GCC says so with __SANITIZE_ADDRESS__,
// Clang through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool BuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool BuiltWithAddressSanitizer = true;
#else
constexpr bool BuiltWithAddressSanitizer = false;
#endif
#else
constexpr bool BuiltWithAddressSanitizer = false;
#endif

// A test of what a process does when RLIMIT_AS runs out: AddressSanitizer's allocator ends the
// process there instead of throwing std::bad_alloc, so "Out of memory" can never be seen.
#define SKIP_ADDRESS_SPACE_LIMIT_UNDER_ASAN()                                                                      \
    do {                                                                                                            \
        if (BuiltWithAddressSanitizer)                                                                              \
            QSKIP("under AddressSanitizer an allocation beyond RLIMIT_AS ends the process instead of throwing");    \
    } while (false)
