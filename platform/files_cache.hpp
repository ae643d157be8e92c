// The page cache around the pass: what a read brings into the cache is let
// go once it is read, and what the writer puts there once it is on the
// disk, unless the file was in the cache before the pass. A large pass
// then leaves the cache holding what it held, instead of filling it with
// bytes nobody will read again and pushing out what other programs had
// there. All of it is a hint: no byte read or written depends on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.hpp"

namespace platform {

// What a read does with the pages it brings into the cache.
enum class ReadCache : std::uint8_t { keep, drop };

// For a read of `count` bytes at `offset`, asked before it. The file's
// first read (at 0) drops unless all of its bytes are in the cache; it
// lets go of the file's first page, so that for every later read that
// page's absence says the file was not in the cache. A later read keeps
// what it reads when the bytes just below it are not yet on the disk: the
// file is being written over behind the read (in place), and the writer's
// pace decides for those pages. Asked this way, the pages the kernel reads
// ahead never count as the file's. Keep where the cache cannot be asked.
[[nodiscard]] ReadCache cache_for_read(FileSystem& files, int fd, std::int64_t offset, std::size_t count);

// After a read of `got` bytes at `offset` that asked for `count`, which
// cache_for_read answered drop: lets go of the pages read, a writeback
// window at a time (after the first read, of its whole pages); after a
// short read (the end of the file), of all from there on.
void drop_read(FileSystem& files, int fd, std::int64_t offset, std::size_t count, std::size_t got);

// Whether the output's first bytes, up to a writeback window, are all in
// the cache before the pass: its writer then keeps them there, as a read
// of them does (a new output is never in it).
[[nodiscard]] bool output_was_cached(FileSystem& files, int fd);

}  // namespace platform
