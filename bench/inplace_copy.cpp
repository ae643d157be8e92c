// inplace_copy FILE [BLOCK_BYTES [SHIFT]]
//
// Reads the file block by block and writes each block back over the bytes
// it came from: the least that an in-place pass with the same block size
// has to do, with no transform and no screen. Exit status 0 when every
// byte went back, 1 with a message otherwise.
//
// The block starts on a page boundary, or SHIFT bytes after one. The
// kernel's copy out of the page cache is much slower into a destination
// that is not 64-byte aligned, and a plain new[] of a large block lands 16
// bytes past a page boundary; a shift of 16 shows what that costs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef KORV_BLOCK_BYTES
#define KORV_BLOCK_BYTES 262144
#endif

namespace {

constexpr std::size_t page_bytes = 4096;

int fail(const char* what, const char* name) {
    std::fprintf(stderr, "inplace_copy: %s %s: %s\n", what, name, std::strerror(errno));
    return 1;
}

// pread until `count` bytes or the end of the file; the count read, or -1.
ssize_t read_block(int fd, unsigned char* bytes, std::size_t count, off_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool write_block(int fd, const unsigned char* bytes, std::size_t count, off_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// A whole number of at least `least`, and nothing after it.
bool parse_count(const char* text, unsigned long long least, std::size_t& count) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || text[0] == '-' || value < least) return false;
    count = static_cast<std::size_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: inplace_copy FILE [BLOCK_BYTES [SHIFT]]\n");
        return 2;
    }
    const char* name = argv[1];
    std::size_t block_bytes = KORV_BLOCK_BYTES;
    std::size_t shift = 0;
    if (argc >= 3 && !parse_count(argv[2], 1, block_bytes)) {
        std::fprintf(stderr, "inplace_copy: bad block size %s\n", argv[2]);
        return 2;
    }
    if (argc == 4 && !parse_count(argv[3], 0, shift)) {
        std::fprintf(stderr, "inplace_copy: bad shift %s\n", argv[3]);
        return 2;
    }

    const int fd = open(name, O_RDWR);
    if (fd < 0) return fail("cannot open", name);
    std::vector<unsigned char> storage(block_bytes + shift + page_bytes);
    const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
    unsigned char* const block = storage.data() + (page_bytes - base % page_bytes) % page_bytes + shift;
    off_t offset = 0;
    for (;;) {
        // The length is asked afresh for each block, as the pass does.
        struct stat status {};
        if (fstat(fd, &status) != 0) return fail("cannot ask the length of", name);
        if (offset >= status.st_size) break;
        const ssize_t got = read_block(fd, block, block_bytes, offset);
        if (got < 0) return fail("cannot read", name);
        if (got == 0) break;
        if (!write_block(fd, block, static_cast<std::size_t>(got), offset)) return fail("cannot write", name);
        offset += got;
    }
    if (close(fd) != 0) return fail("cannot close", name);
    return 0;
}
