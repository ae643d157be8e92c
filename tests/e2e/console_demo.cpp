// console_demo: small flows on the console of a real run, so that the ends
// of a run, the line entry and the screen rules can be tried through a
// terminal without the file coder. Test-only; not installed.
//
//   console_demo ask              title, two questions, each answer shown in brackets
//   console_demo fail N           two lines, then run-time error N in column 1 of a blank row
//   console_demo fail-mid N       a word without a line end, then run-time error N
//   console_demo slow-fail N      "Working", a pause in which keys can be typed, then error N
//   console_demo text HEX         the bytes written by the screen rules, then the normal end
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "console/run_end.hpp"
#include "console/start_up.hpp"
#include "platform/clock.hpp"

namespace {

constexpr std::string_view module_field = "DEMO    ";

std::optional<int> error_number(std::string_view text) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size() || number < 1 || number > 255) return std::nullopt;
    return number;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (error != std::errc{} || end != hex.data() + i + 2) return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

void ask(console::Console& c) {
    console::clear_screen(c);
    console::write_text_line(c, "Title");
    for (int question = 0; question < 2; ++question) {
        const std::optional<std::string> answer = console::read_answer(c, "Name? ");
        if (!answer) console::break_run();
        console::write_text_line(c, "[" + *answer + "]");
    }
    console::end_run();
}

void fail(console::Console& c, int number) {
    console::clear_screen(c);
    console::write_text_line(c, "Line one");
    console::write_text_line(c, "Line two");
    console::raise_run_time_error(static_cast<platform::ErrorNumber>(number));
}

void fail_mid(console::Console& c, int number) {
    console::clear_screen(c);
    console::write_text_line(c, "Line one");
    console::write_text(c, "Working");
    console::raise_run_time_error(static_cast<platform::ErrorNumber>(number));
}

void slow_fail(console::Console& c, int number) {
    console::clear_screen(c);
    console::write_text_line(c, "Working");
    console::flush(c);
    platform::pause_for(std::chrono::milliseconds{1500});
    console::raise_run_time_error(static_cast<platform::ErrorNumber>(number));
}

void text(console::Console& c, const std::string& bytes) {
    console::clear_screen(c);
    console::write_text(c, bytes);
    console::end_run();
}

int usage() {
    std::fputs("usage: console_demo ask | fail N | fail-mid N | slow-fail N | text HEX\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view mode = argv[1];
    const std::string_view arg = argc > 2 ? std::string_view(argv[2]) : std::string_view();
    console::Flow flow;
    if (mode == "ask" && argc == 2) {
        flow = [](console::Console& c) { ask(c); };
    } else if ((mode == "fail" || mode == "fail-mid" || mode == "slow-fail") && argc == 3) {
        const auto number = error_number(arg);
        if (!number) return usage();
        auto step = mode == "fail" ? &fail : mode == "fail-mid" ? &fail_mid : &slow_fail;
        flow = [step, n = *number](console::Console& c) { step(c, n); };
    } else if (mode == "text" && argc == 3) {
        auto bytes = bytes_of_hex(arg);
        if (!bytes) return usage();
        flow = [b = *bytes](console::Console& c) { text(c, b); };
    } else {
        return usage();
    }
    return console::run_on_terminal(module_field, flow);
}
