#pragma once

// Whether this test program is built with a sanitizer. Such builds run several
// times slower, and the trees that hold them build at a lower optimisation
// level, where the compiler fuses fewer of Eigen's multiply-adds: a result
// kept from an optimised build moves there by a few parts in a million.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SUMIRA_INSTRUMENTED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SUMIRA_INSTRUMENTED_BUILD 1
#endif
#endif
#ifndef SUMIRA_INSTRUMENTED_BUILD
#define SUMIRA_INSTRUMENTED_BUILD 0
#endif

namespace sumira_test
{
inline constexpr bool instrumentedBuild = SUMIRA_INSTRUMENTED_BUILD != 0;
} // namespace sumira_test
