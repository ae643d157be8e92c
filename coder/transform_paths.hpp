// The block transform's code paths, one by one: the one for every
// processor and the wider ones that need an instruction set of their own.
// transform_block takes the widest the processor runs, chosen once; this
// header lets a caller name the path, so that each one can be checked on
// a machine whose own choice would be another.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "coder/transform.hpp"

namespace coder {

enum class TransformPath : std::uint8_t { portable, avx2 };

inline constexpr std::array<TransformPath, 2> transform_paths = {TransformPath::portable, TransformPath::avx2};

std::string_view path_name(TransformPath path);

// Why this build or this processor cannot run the path; nullopt when it can.
std::optional<std::string> path_unavailable(TransformPath path);

// The path transform_block takes here.
TransformPath chosen_path();

// transform_block on the named path, which must be available.
void transform_block_on(TransformPath path, Direction direction, std::span<std::uint8_t> bytes, const KeyStream& key,
                        std::int64_t file_offset);

}  // namespace coder
