// Scratch directories and files for the tests that run the programs, and
// the sample bytes they fill them with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents
// when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

void write_file(const std::string& path, std::string_view bytes);
// The whole file, read in large blocks (inputs of hundreds of MiB are
// read back); nullopt when it cannot be opened.
std::optional<std::string> read_file(const std::string& path);
// Names in a directory, sorted, without . and ..
std::vector<std::string> list_names(const std::string& directory);

// Pseudo-random bytes, the same for the same size and seed on every run.
std::string sample_bytes(std::size_t size, std::uint32_t seed = 1);

}  // namespace test_support
