// The chunk-by-chunk pass: the loop in its plainest form, one 256-byte
// chunk per turn, so that every step of it happens where a reader of the
// loop expects it. Slow on purpose; only tests run it.
#include "reference_pass.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "coder/command_tail.hpp"
#include "coder/numbers.hpp"
#include "console/run_end.hpp"
#include "support/byte_by_byte.hpp"

namespace reference {

namespace {

constexpr std::int64_t chunk_bytes = 256;
constexpr int progress_row = 4;

using platform::ErrorNumber;

void fail_on(ErrorNumber number, std::source_location where = std::source_location::current()) {
    console::raise_if_error(number, where);
}

// What the pass holds between chunks, and which files are still open.
struct PassState {
    platform::FileSystem& files;
    coder::Direction direction;
    std::span<const std::uint8_t> key;
    int input_fd = -1;
    int output_fd = -1;
    std::int64_t input_position = 0;
    std::int64_t output_position = 0;
    int key_position = 1;
    bool in_place = false;
    std::int64_t longest = 0;  // the longest length asked: in place, the file never gets shorter
};

// Asked afresh at every use: the pass keeps no copy of the length. In
// place, a file that got shorter was cut by another program.
std::int64_t input_length(PassState& pass) {
    std::int64_t length = 0;
    fail_on(platform::file_length(pass.files, pass.input_fd, length));
    if (pass.in_place && length < pass.longest) console::raise_run_time_error(ErrorNumber::input_past_end_of_file);
    pass.longest = std::max(pass.longest, length);
    return length;
}

// The remainder is asked once for the test and once more for the value,
// as a plain reading of the rule does. A remainder below zero (a file that
// shrank under the position) reads nothing.
std::int64_t chunk_length(PassState& pass) {
    if (input_length(pass) - pass.input_position > chunk_bytes - 1) return chunk_bytes;
    return std::max<std::int64_t>(0, input_length(pass) - pass.input_position);
}

void show_progress(console::Console& console, PassState& pass) {
    console::set_cursor_row(console, progress_row);
    const std::int64_t length = input_length(pass);
    // Position over length with length 0: 0/0 is an invalid operation,
    // anything else over 0 a division by zero.
    if (length == 0)
        console::raise_run_time_error(pass.input_position == 0 ? ErrorNumber::overflow : ErrorNumber::division_by_zero);
    console::write_text_line(console, coder::number_text(coder::percentage(pass.input_position, length)) + "%");
}

// One turn of the loop. True when the chunk asked for bytes and got none.
bool run_chunk(console::Console& console, PassState& pass) {
    const std::int64_t count = chunk_length(pass);
    std::array<std::uint8_t, chunk_bytes> chunk{};
    std::size_t got = 0;
    if (count > 0) {
        const ErrorNumber error = platform::read_fully(pass.files, pass.input_fd, chunk.data(),
                                                       static_cast<std::size_t>(count), pass.input_position, got);
        // A read that failed after some bytes is a short chunk: those bytes
        // go out, and the next turn reads at the failing offset again and
        // meets the failure with nothing read.
        if (got == 0) fail_on(error);
        // In place, a read that ends before the length promised met a file
        // cut by another program.
        if (pass.in_place && error == ErrorNumber::none && got < static_cast<std::size_t>(count)) {
            console::raise_run_time_error(ErrorNumber::input_past_end_of_file);
        }
    }
    // The byte rule has no key byte to take from an empty key.
    if (got > 0 && pass.key.empty()) console::raise_run_time_error(ErrorNumber::illegal_function_call);
    for (std::size_t i = 0; i < got; ++i) {
        chunk[i] = test_support::transform_byte(pass.direction, chunk[i], pass.key, pass.key_position);
    }
    pass.input_position += static_cast<std::int64_t>(got);

    if (got > 0) {
        std::size_t put = 0;
        const ErrorNumber error =
            platform::write_fully(pass.files, pass.output_fd, chunk.data(), got, pass.output_position, put);
        pass.output_position += static_cast<std::int64_t>(put);
        fail_on(error);
    }
    show_progress(console, pass);
    return count > 0 && got == 0;
}

void run_chunks(console::Console& console, PassState& pass) {
    // A length that promises bytes no read gives would turn the loop for
    // ever: two empty turns in a row end it.
    int empty_turns = 0;
    do {
        empty_turns = run_chunk(console, pass) ? empty_turns + 1 : 0;
        if (empty_turns == 2) console::raise_run_time_error(ErrorNumber::device_io_error);
    } while (pass.input_position < input_length(pass));
}

void close_quietly(PassState& pass) {
    if (pass.output_fd >= 0) (void)platform::close_file(pass.files, pass.output_fd);
    if (pass.input_fd >= 0) (void)platform::close_file(pass.files, pass.input_fd);
    pass.output_fd = -1;
    pass.input_fd = -1;
}

void open_transform_close(console::Console& console, PassState& pass, const std::string& command_line,
                          std::string_view extension) {
    if (coder::read_command_tail(command_line).empty())
        console::raise_run_time_error(ErrorNumber::bad_file_name_or_number);
    const std::string tail = coder::typed_command_tail(command_line);
    platform::OpenedFile input = platform::open_input(pass.files, tail);
    fail_on(input.error);

    const std::optional<std::string> name = coder::output_name(tail, extension);
    if (!name) console::raise_run_time_error(ErrorNumber::illegal_function_call);
    platform::OpenedFile output = platform::open_output(pass.files, *name, tail, input);
    // Closed by this pass from here, whatever its end.
    pass.input_fd = input.fd.release();
    fail_on(output.error);
    pass.output_fd = output.fd.release();
    pass.in_place = input.identity == output.identity;

    run_chunks(console, pass);

    // An older output that was longer is cut to what this pass wrote.
    if (input.identity != output.identity) {
        std::int64_t output_length = 0;
        fail_on(platform::file_length(pass.files, pass.output_fd, output_length));
        if (output_length > pass.output_position) {
            fail_on(platform::truncate_file(pass.files, pass.output_fd, pass.output_position));
        }
    }
    // A close that fails has still released its descriptor.
    fail_on(platform::close_file(pass.files, std::exchange(pass.input_fd, -1)));
    fail_on(platform::close_file(pass.files, std::exchange(pass.output_fd, -1)));
}

}  // namespace

void run_chunk_pass(console::Console& console, platform::FileSystem& files, const std::string& command_line,
                    coder::Direction direction, std::span<const std::uint8_t> key, std::string_view extension) {
    PassState pass{files, direction, key};
    const platform::Clock::time_point start = platform::Clock::now();
    try {
        open_transform_close(console, pass, command_line, extension);
    } catch (...) {
        // What was written to the files stays; the run reports the end.
        close_quietly(pass);
        throw;
    }
    console::write_text_line(
        console, "It took" + coder::number_text(coder::elapsed_seconds(platform::Clock::now() - start)) + " seconds.");
}

}  // namespace reference
