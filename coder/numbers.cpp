// The progress percentage is defined by binary floating point with a 64-bit
// significand; it is computed here with integers so that the result is
// exact on every machine, not only where long double happens to be the
// 80-bit format.
#include "coder/numbers.hpp"

#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace coder {

namespace {

// value = mantissa * 2^exponent, the mantissa normalised to [2^63, 2^64)
// unless the value is zero.
struct Binary {
    std::uint64_t mantissa = 0;
    int exponent = 0;
};

// An unsigned integer of up to 128 bits, high * 2^64 + low. Two halves
// rather than a compiler's 128-bit type, which 32-bit targets lack.
struct Wide {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// The full product of two 64-bit numbers, from their 32-bit halves.
Wide product(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t half_mask = 0xFFFFFFFFu;
    const std::uint64_t a_low = a & half_mask;
    const std::uint64_t a_high = a >> 32;
    const std::uint64_t b_low = b & half_mask;
    const std::uint64_t b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t middle = (low_low >> 32) + (high_low & half_mask) + (low_high & half_mask);
    return {a_high * b_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32),
            (middle << 32) | (low_low & half_mask)};
}

int bit_width_of(Wide value) {
    if (value.high != 0) return 64 + static_cast<int>(std::bit_width(value.high));
    return static_cast<int>(std::bit_width(value.low));
}

// value >> shift, for a shift of 0 to 127.
Wide shifted_right(Wide value, int shift) {
    if (shift == 0) return value;
    if (shift >= 64) return {0, value.high >> (shift - 64)};
    return {value.high >> shift, (value.low >> shift) | (value.high << (64 - shift))};
}

// Drops `shift` low bits of `value`, 0 to 64 of them, rounding to nearest
// with ties to even.
Wide shift_rounded(Wide value, int shift) {
    if (shift <= 0) return value;
    Wide kept = shifted_right(value, shift);
    const std::uint64_t dropped = shift == 64 ? value.low : value.low & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (dropped > half || (dropped == half && (kept.low & 1) != 0)) {
        ++kept.low;
        if (kept.low == 0) ++kept.high;
    }
    return kept;
}

// A positive integer of up to 128 bits rounded to a 64-bit significand.
Binary rounded_64(Wide value) {
    const int shift = bit_width_of(value) > 64 ? bit_width_of(value) - 64 : 0;
    Wide kept = shift_rounded(value, shift);
    int exponent = shift;
    if (bit_width_of(kept) > 64) {  // rounding carried into a new bit
        kept = shifted_right(kept, 1);
        ++exponent;
    }
    // Normalise so that the top bit of the mantissa is set.
    const int spare = 64 - bit_width_of(kept);
    return {kept.low << spare, exponent - spare};
}

// numerator / denominator rounded to a 64-bit significand, nearest even.
// Both are positive and below 2^63.
Binary quotient_64(std::uint64_t numerator, std::uint64_t denominator) {
    constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;
    std::uint64_t quotient = numerator / denominator;
    std::uint64_t remainder = numerator % denominator;
    int exponent = 0;
    // Long division, one quotient bit a step, until the quotient has 64
    // significant bits. The remainder stays below the denominator, so
    // doubling it cannot overflow.
    while (quotient < top_bit) {
        remainder <<= 1;
        quotient <<= 1;
        if (remainder >= denominator) {
            remainder -= denominator;
            quotient |= 1;
        }
        --exponent;
    }
    const std::uint64_t twice = remainder << 1;
    if (twice > denominator || (twice == denominator && (quotient & 1) != 0)) {
        if (quotient == ~std::uint64_t{0}) {  // rounding carried into a new bit
            quotient = top_bit;
            ++exponent;
        } else {
            ++quotient;
        }
    }
    return {quotient, exponent};
}

// The whole part of a positive binary value, saturated to int.
int floor_to_int(Binary value) {
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (value.exponent >= 0) return std::numeric_limits<int>::max();
    if (value.exponent <= -64) return 0;
    const std::uint64_t whole = value.mantissa >> -value.exponent;
    return whole > most ? std::numeric_limits<int>::max() : static_cast<int>(whole);
}

}  // namespace

std::string number_text(std::int64_t number) {
    const bool negative = number < 0;
    // Through the unsigned magnitude so that the most negative value works.
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(number) + 1 : static_cast<std::uint64_t>(number);
    std::string text(1, negative ? '-' : ' ');
    text += std::to_string(magnitude);
    return text;
}

int percentage(std::int64_t position, std::int64_t length) {
    if (position <= 0 || length <= 0) return 0;
    const Binary share = quotient_64(static_cast<std::uint64_t>(position), static_cast<std::uint64_t>(length));
    Binary hundredfold = rounded_64(product(share.mantissa, 100));
    hundredfold.exponent += share.exponent;
    return floor_to_int(hundredfold);
}

std::int64_t elapsed_seconds(platform::Clock::duration elapsed) {
    return std::chrono::floor<std::chrono::seconds>(elapsed).count();
}

}  // namespace coder
