// inplace_copy FILE [BLOCK_BYTES]
//
// Reads the file block by block and writes each block back over the bytes
// it came from: the least that an in-place pass with the same block size
// has to do, with no transform and no screen. Exit status 0 when every
// byte went back, 1 with a message otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef KORV_BLOCK_BYTES
#define KORV_BLOCK_BYTES 262144
#endif

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: inplace_copy FILE [BLOCK_BYTES]\n");
        return 2;
    }
    const char* name = argv[1];
    std::size_t block_bytes = KORV_BLOCK_BYTES;
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long long asked = std::strtoull(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || asked == 0) {
            std::fprintf(stderr, "inplace_copy: bad block size %s\n", argv[2]);
            return 2;
        }
        block_bytes = static_cast<std::size_t>(asked);
    }

    const int fd = open(name, O_RDWR);
    if (fd < 0) return fail("cannot open", name);
    std::vector<unsigned char> block(block_bytes);
    off_t offset = 0;
    for (;;) {
        // The length is asked afresh for each block, as the pass does.
        struct stat status {};
        if (fstat(fd, &status) != 0) return fail("cannot ask the length of", name);
        if (offset >= status.st_size) break;
        const ssize_t got = read_block(fd, block.data(), block.size(), offset);
        if (got < 0) return fail("cannot read", name);
        if (got == 0) break;
        if (!write_block(fd, block.data(), static_cast<std::size_t>(got), offset)) return fail("cannot write", name);
        offset += got;
    }
    if (close(fd) != 0) return fail("cannot close", name);
    return 0;
}
