// The figures the pass writes: number texts, the progress percentage and
// the time of day. The percentage and the time are defined by binary
// floating point with a 64-bit significand; they are computed here with
// integers so that the result is exact on every machine, not only where
// long double happens to be the 80-bit format.
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "coder/coder.hpp"

namespace coder {

namespace {

__extension__ typedef unsigned __int128 Wide;

// value = mantissa * 2^exponent, the mantissa normalised to [2^63, 2^64)
// unless the value is zero.
struct Binary {
    std::uint64_t mantissa = 0;
    int exponent = 0;
};

int bit_width_of(Wide value) {
    const auto high = static_cast<std::uint64_t>(value >> 64);
    if (high != 0) return 64 + static_cast<int>(std::bit_width(high));
    return static_cast<int>(std::bit_width(static_cast<std::uint64_t>(value)));
}

// Drops `shift` low bits of `value`, rounding to nearest with ties to even.
Wide shift_rounded(Wide value, int shift) {
    if (shift <= 0) return value;
    const Wide kept = value >> shift;
    const Wide dropped = value - (kept << shift);
    const Wide half = Wide{1} << (shift - 1);
    const bool up = dropped > half || (dropped == half && (kept & 1) != 0);
    return up ? kept + 1 : kept;
}

// A positive integer of up to 128 bits rounded to a 64-bit significand.
Binary rounded_64(Wide value) {
    const int shift = bit_width_of(value) > 64 ? bit_width_of(value) - 64 : 0;
    Wide kept = shift_rounded(value, shift);
    int exponent = shift;
    if (bit_width_of(kept) > 64) {   // rounding carried into a new bit
        kept >>= 1;
        ++exponent;
    }
    // Normalise so that the top bit of the mantissa is set.
    const int spare = 64 - bit_width_of(kept);
    return {static_cast<std::uint64_t>(kept << spare), exponent - spare};
}

// numerator / denominator rounded to a 64-bit significand, nearest even.
// Both are positive and below 2^63.
Binary quotient_64(std::uint64_t numerator, std::uint64_t denominator) {
    // A shift that puts the integer quotient in [2^62, 2^64); numerator
    // shifted by it stays below 2^127, so the long division fits in 128 bits.
    int shift = 63 + static_cast<int>(std::bit_width(denominator)) - static_cast<int>(std::bit_width(numerator));
    Wide scaled = Wide{numerator} << shift;
    Wide quotient = scaled / denominator;
    if (quotient < (Wide{1} << 63)) {
        ++shift;
        scaled <<= 1;
        quotient = scaled / denominator;
    }
    const Wide remainder = scaled - quotient * denominator;
    const Wide twice = remainder * 2;
    if (twice > denominator || (twice == denominator && (quotient & 1) != 0)) ++quotient;
    if (quotient == (Wide{1} << 64)) {
        quotient >>= 1;
        --shift;
    }
    return {static_cast<std::uint64_t>(quotient), -shift};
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
    Binary hundredfold = rounded_64(Wide{share.mantissa} * 100);
    hundredfold.exponent += share.exponent;
    return floor_to_int(hundredfold);
}

std::int64_t elapsed_seconds(platform::Clock::duration elapsed) {
    return std::chrono::floor<std::chrono::seconds>(elapsed).count();
}

}  // namespace coder
