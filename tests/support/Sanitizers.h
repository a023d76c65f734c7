// Whether the tests run under AddressSanitizer, for the tests that limit address space or
// preload a library, which the sanitizer's runtime does not allow.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHEETRUN_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SHEETRUN_TEST_ASAN 1
#endif
