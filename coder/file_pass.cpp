// The pass from the key to the timing line; its steps are the Pass's.
#include "coder/file_pass.hpp"

#include <cstdint>
#include <span>
#include <string_view>

#include "coder/numbers.hpp"
#include "coder/pass.hpp"
#include "console/console.hpp"
#include "platform/clock.hpp"

namespace coder {

void run_file_pass(console::Console& console, const PassSetup& setup, Direction direction,
                   std::span<const std::uint8_t> key, std::string_view extension) {
    // The key is laid out when the pass begins, before the clock is read.
    Pass pass{console, setup, direction, key};
    // The steady clock, not the time of day: a pass across a change to
    // summer time, or across midnight, still shows how long it took.
    const platform::Clock::time_point start = platform::Clock::now();
    pass.open_files(extension);
    pass.run();
    const std::int64_t seconds = elapsed_seconds(platform::Clock::now() - start);
    console::write_text_line(console, "It took" + number_text(seconds) + " seconds.");
}

}  // namespace coder
