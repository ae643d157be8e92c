// A comparison of two byte strings for tests that says where they part:
// long outputs of random bytes print nothing useful whole.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

namespace test_support {

// Equal bytes; else the sizes and the first offset that differs.
inline ::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected; first difference at offset " << at;
}

}  // namespace test_support
