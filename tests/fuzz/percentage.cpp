// The progress figure against a reference computed here by exact integer
// arithmetic (the two roundings to a 64-bit significand done by hand), which
// in turn is checked against the same steps in x86-64 long double.
//
// Input: three little-endian numbers of size / 3 bytes each (at most 8),
// kept to 63 bits: the length, and two positions taken modulo length + 1.
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "check.hpp"
#include "coder/numbers.hpp"

namespace {

// __extension__: the 128-bit type is a GCC and Clang extension, wanted here.
__extension__ typedef unsigned __int128 u128;

int bit_length(u128 value) {
    const auto high = static_cast<std::uint64_t>(value >> 64);
    const auto low = static_cast<std::uint64_t>(value);
    return high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(low);
}

// numerator / denominator rounded to the nearest integer, ties to even.
u128 divide_nearest_even(u128 numerator, u128 denominator) {
    u128 quotient = numerator / denominator;
    const u128 twice_remainder = (numerator % denominator) * 2;
    if (twice_remainder > denominator || (twice_remainder == denominator && (quotient & 1) != 0)) {
        ++quotient;
    }
    return quotient;
}

// A binary number significand * 2^-exponent; the significand holds 64 bits
// (2^63 <= significand < 2^64) or is 0.
struct Binary {
    u128 significand = 0;
    int exponent = 0;
};

constexpr u128 two_to_64 = u128{1} << 64;

Binary normalized(Binary number) {
    if (number.significand == two_to_64) {
        number.significand >>= 1;
        --number.exponent;
    }
    return number;
}

// position / length rounded to 64 bits; 0 <= position <= length, length > 0.
Binary rounded_quotient(std::uint64_t position, std::uint64_t length) {
    if (position == 0) {
        return {};
    }
    // Scaled to the length's bit length, the quotient lies in [1/2, 2): one
    // division of a 127-bit numerator gives all 64 bits and the remainder.
    const int scale = bit_length(length) - bit_length(position);
    const u128 scaled = u128{position} << scale;
    const int bits = scaled >= length ? 63 : 64;
    return normalized({divide_nearest_even(scaled << bits, length), bits + scale});
}

Binary rounded_times_100(Binary number) {
    u128 product = number.significand * 100;
    int exponent = number.exponent;
    const int excess = bit_length(product) - 64;
    if (excess > 0) {
        const u128 dropped = product & ((u128{1} << excess) - 1);
        const u128 half = u128{1} << (excess - 1);
        product >>= excess;
        exponent -= excess;
        if (dropped > half || (dropped == half && (product & 1) != 0)) {
            ++product;
        }
    }
    return normalized({product, exponent});
}

int floor_of(Binary number) {
    if (number.exponent >= 128) {
        return 0;
    }
    CHECK(number.exponent >= 0);
    return static_cast<int>(number.significand >> number.exponent);
}

int exact_reference(std::uint64_t position, std::uint64_t length) {
    return floor_of(rounded_times_100(rounded_quotient(position, length)));
}

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
constexpr bool have_extended = true;
int extended_reference(std::uint64_t position, std::uint64_t length) {
    // volatile: each step is stored, so that nothing is kept wider or fused.
    volatile long double quotient = static_cast<long double>(position) / static_cast<long double>(length);
    volatile long double product = quotient * 100.0L;
    return static_cast<int>(std::floor(product));
}
#else
constexpr bool have_extended = false;
int extended_reference(std::uint64_t, std::uint64_t) { return 0; }
#endif

std::uint64_t number_at(std::span<const std::uint8_t> bytes) {
    std::uint64_t number = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        number = (number << 8) | bytes[i];
    }
    return number & ((std::uint64_t{1} << 63) - 1);
}

int checked_percentage(std::uint64_t position, std::uint64_t length) {
    const int figure = coder::percentage(static_cast<std::int64_t>(position), static_cast<std::int64_t>(length));
    CHECK(figure >= 0 && figure <= 100);
    const int reference = exact_reference(position, length);
    if constexpr (have_extended) {
        CHECK(reference == extended_reference(position, length));
    }
    CHECK(figure == reference);
    return figure;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t width = std::min<std::size_t>(size / 3, 8);
    if (width == 0) {
        return 0;
    }
    std::fesetround(FE_TONEAREST);
    const std::span<const std::uint8_t> input(data, size);
    std::uint64_t length = number_at(input.subspan(0, width));
    if (length == 0) {
        length = 1;
    }
    std::uint64_t first = number_at(input.subspan(width, width)) % (length + 1);
    std::uint64_t second = number_at(input.subspan(2 * width, width)) % (length + 1);
    if (first > second) {
        std::swap(first, second);
    }
    const int lower = checked_percentage(first, length);
    const int upper = checked_percentage(second, length);
    CHECK(lower <= upper);
    CHECK(checked_percentage(0, length) == 0);
    CHECK(checked_percentage(length, length) == 100);
    return 0;
}
