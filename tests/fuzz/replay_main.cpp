// Runs a fuzz target over every file of a directory (or over files named
// on the command line), so that the seed corpus and the regression inputs
// are checked by the ordinary build without libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            if (entry.is_regular_file()) {
                inputs.push_back(entry.path());
            }
        }
        // A fixed order, so that a failing run can be repeated as it was.
        std::sort(inputs.begin(), inputs.end());
    } else {
        inputs.push_back(path);
    }
    return inputs;
}

bool replay(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Printed before the run: a broken invariant aborts, and the last name
    // on standard error is then the input that broke it.
    std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), bytes.size());
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY-OR-FILE...\n", argv[0]);
        return 2;
    }
    std::size_t count = 0;
    bool all_read = true;
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::filesystem::path> inputs = inputs_of(argv[i]);
        for (const auto& input : inputs) {
            all_read = replay(input) && all_read;
            ++count;
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", count);
    // An empty corpus would make the replay test pass without checking anything.
    return all_read && count > 0 ? 0 : 1;
}
