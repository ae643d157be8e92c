// The key string built from a key code: its hexadecimal digits, their
// values, and the codes it rejects.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coder/key_entry.hpp"

namespace {

TEST(KeyString, OnlyDigitsAndUpperCaseAToFInEitherHalf) {
    // An int counter can reach 256 and end the loop, which an eight-bit one could not. Where char
    // is signed, codes from 128 up become negative characters, so those are tried too.
    for (int code = 0; code < 256; ++code) {
        const char one = static_cast<char>(code);
        const bool digit = (code >= '0' && code <= '9') || (code >= 'A' && code <= 'F');
        // The braces make a string of exactly these two characters. Code 0 is therefore a real
        // character in the key code and not the end of it.
        EXPECT_EQ(coder::key_string(std::string{'0', one}).has_value(), digit) << "code " << code << " low";
        EXPECT_EQ(coder::key_string(std::string{one, '0'}).has_value(), digit) << "code " << code << " high";
    }
}

TEST(KeyString, ValuesOfTheSixteenDigits) {
    const std::string digits = "0123456789ABCDEF";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        SCOPED_TRACE(digits[i]);
        EXPECT_EQ(coder::key_string(std::string{'0', digits[i]}),
                  std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
        EXPECT_EQ(coder::key_string(std::string{digits[i], '0'}),
                  std::vector<std::uint8_t>{static_cast<std::uint8_t>(16 * i)});
    }
}

TEST(KeyString, BuildsOrRejects) {
    struct Case {
        const char* name;
        std::string code;
        // nullopt stands for a rejected code. It differs from an empty vector, which is the
        // accepted result of an empty code.
        std::optional<std::vector<std::uint8_t>> key;
    };
    std::string longest;
    std::vector<std::uint8_t> longest_key;
    // 127 pairs make 254 characters and as many bytes as pairs, each 10 * 16 + 5 = 165. One more
    // character makes the length odd.
    for (int i = 0; i < 127; ++i) {
        longest += "A5";
        longest_key.push_back(0xA5);
    }
    // The two cases with blanks fail for different reasons: "AB CD" has five characters, while "AB
    // CD" has six and splits evenly, so its middle pair has to be refused for its characters.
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
