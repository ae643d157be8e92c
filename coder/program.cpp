// The whole run of either program, from the command line to the exit status.
#include "coder/program.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "coder/command_tail.hpp"
#include "coder/file_pass.hpp"
#include "coder/program_flow.hpp"
#include "console/console.hpp"
#include "console/start_up.hpp"
#include "platform/files.hpp"
#include "platform/io.hpp"

#ifndef KORV_BLOCK_BYTES
#error "KORV_BLOCK_BYTES must be defined by the build"
#endif

static_assert(KORV_BLOCK_BYTES >= 256 && KORV_BLOCK_BYTES % 256 == 0, "the file pass works in blocks of whole 256-byte chunks");

namespace coder {

int run_program(const ProgramTexts& texts, int argc, char** argv) {
    // --help and --version are answered without touching the terminal.
    if (const std::optional<std::string> text = help_or_version(texts, argc, argv)) {
        return platform::write_all(1, *text) ? 0 : 1;
    }
    const std::string command_line = command_line_of(argc, argv);
    return console::run_on_terminal(texts.module_field, ring_blocks * KORV_BLOCK_BYTES, [&](console::Console& console, std::span<std::uint8_t> buffer) {
        const PassSetup setup{platform::system_files(), command_line, buffer, KORV_BLOCK_BYTES};
        main_flow(console, texts, setup);
    });
}

}  // namespace coder
