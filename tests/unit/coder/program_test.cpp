// The run of either program around the dialogue: the pass's buffer comes
// before the terminal.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>

#include "coder/program.hpp"
#include "console/run_end.hpp"

namespace {

TEST(RunProgram, TooLittleMemoryEndsBeforeTheTerminalIsTouched) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The buffer comes from posix_memalign, whose sanitized version ends
    // the process there.
    GTEST_SKIP() << "the sanitizers refuse an allocation this large instead of failing it";
#else
    testing::internal::CaptureStdout();
    const int status = coder::run_with_buffer(coder::encoder, "data.txt", std::numeric_limits<std::size_t>::max() / 2);
    const std::string written = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, console::fatal_exit_status);
    // Nothing but the text: no screen cleared, no title, no prompt.
    EXPECT_EQ(written, "\nOut of memory\n");
#endif
}

}  // namespace
