// The whole run of either program, from the command line to the exit status.
#include "coder/program.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "coder/command_tail.hpp"
#include "coder/file_pass.hpp"
#include "coder/program_flow.hpp"
#include "console/console.hpp"
#include "console/run.hpp"
#include "console/start_up.hpp"
#include "platform/files.hpp"
#include "platform/io.hpp"
#include "platform/record_store.hpp"

#ifndef KORV_BLOCK_BYTES
#error "KORV_BLOCK_BYTES must be defined by the build"
#endif

static_assert(KORV_BLOCK_BYTES >= 256 && KORV_BLOCK_BYTES % 256 == 0,
              "the file pass works in blocks of whole 256-byte chunks");

namespace coder {

namespace {

// The block buffer starts on a page: reads from the page cache into a
// buffer that does not run about three times slower.
constexpr std::size_t page_alignment = 4096;

struct AlignedDelete {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

using BlockBuffer = std::unique_ptr<std::uint8_t[], AlignedDelete>;

// posix_memalign, not a nothrow new: that one throws and catches a
// bad_alloc inside, and with too little memory at start to have set aside
// the room for throwing one, a failed allocation ends the process.
BlockBuffer reserve_buffer(std::size_t bytes) {
    void* memory = nullptr;
    if (::posix_memalign(&memory, page_alignment, bytes) != 0) return BlockBuffer(nullptr);
    return BlockBuffer(static_cast<std::uint8_t*>(memory));
}

}  // namespace

int run_program(const ProgramTexts& texts, int argc, char** argv) {
    // --help and --version are answered without touching the terminal.
    if (const std::optional<std::string> text = help_or_version(texts, argc, argv)) {
        return platform::write_all(1, *text) ? 0 : 1;
    }
    return run_with_buffer(texts, command_line_of(argc, argv), ring_blocks * KORV_BLOCK_BYTES);
}

int run_with_buffer(const ProgramTexts& texts, const std::string& command_line, std::size_t buffer_bytes) {
    // The pass's data area is reserved before anything else, so that a
    // lack of memory ends the run before the terminal is touched.
    const BlockBuffer buffer = reserve_buffer(buffer_bytes);
    if (!buffer) return console::report_fatal("Out of memory");
    const PassSetup setup{platform::system_files(), command_line, std::span(buffer.get(), buffer_bytes),
                          KORV_BLOCK_BYTES, &platform::system_record_store()};
    return console::run_on_terminal(texts.module_field,
                                    [&](console::Console& console) { main_flow(console, texts, setup); });
}

}  // namespace coder
