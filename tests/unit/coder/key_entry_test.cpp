// Hexadecimal digits and the key string built from a key code.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coder/coder.hpp"

namespace {

TEST(HexDigit, OnlyDigitsAndUpperCaseAToF) {
    for (int code = 0; code < 256; ++code) {
        const std::string one(1, static_cast<char>(code));
        const bool expected = (code >= '0' && code <= '9') || (code >= 'A' && code <= 'F');
        EXPECT_EQ(coder::is_hex_digit(one), expected) << "code " << code;
    }
}

TEST(HexDigit, ValuesOfTheSixteenDigits) {
    const std::string digits = "0123456789ABCDEF";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(coder::hex_digit_value(digits.substr(i, 1)), static_cast<int>(i)) << digits[i];
    }
}

TEST(KeyString, BuildsOrRejects) {
    struct Case {
        const char* name;
        std::string code;
        std::optional<std::vector<std::uint8_t>> key;
    };
    std::string longest;
    std::vector<std::uint8_t> longest_key;
    for (int i = 0; i < 127; ++i) {
        longest += "A5";
        longest_key.push_back(0xA5);
    }
    const std::vector<Case> cases = {
        {"empty code gives an empty key", "", std::vector<std::uint8_t>{}},
        {"FF is 255", "FF", std::vector<std::uint8_t>{255}},
        {"00 is 0", "00", std::vector<std::uint8_t>{0}},
        {"first digit is the high half", "A0", std::vector<std::uint8_t>{160}},
        {"pairs in order", "0A1B2C", std::vector<std::uint8_t>{0x0A, 0x1B, 0x2C}},
        {"254 digits give 127 bytes", longest, longest_key},
        {"255 characters are odd", longest + "A", std::nullopt},
        {"lower case is rejected", "ab", std::nullopt},
        {"lower case in a later pair", "AAbb", std::nullopt},
        {"three digits are odd", "ABC", std::nullopt},
        {"odd length before any character test", "zz!", std::nullopt},
        {"one blank between pairs is odd", "AB CD", std::nullopt},
        {"two blanks make a pair of blanks", "AB  CD", std::nullopt},
        {"letter past F", "AG", std::nullopt},
        {"high byte", "\xC1\xC2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coder::key_string(c.code), c.key);
    }
}

}  // namespace
