// The dialogue of both programs: title, output extension, key code, key
// echo, then the file pass.
#include "coder/program_flow.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coder/command_tail.hpp"
#include "coder/key_entry.hpp"
#include "console/console.hpp"
#include "console/run_end.hpp"
#include "platform/secrets.hpp"

namespace coder {

namespace {

constexpr std::string_view extension_prompt = "Enter Output File Extension: .";
constexpr std::string_view rejection = "Invalid Hex Code!";

// The answer; the break key or the end of the input ends the run here.
std::string answer_to(console::Console& console, std::string_view prompt, console::Echo echo = console::Echo::shown) {
    std::optional<std::string> answer = console::read_answer(console, prompt, echo);
    if (!answer) console::break_run();
    return std::move(*answer);
}

// The key code goes as soon as its key string is made, and a rejected one
// at once.
std::vector<std::uint8_t> read_key_string(console::Console& console, std::string_view key_prompt) {
    for (;;) {
        std::string code = answer_to(console, key_prompt, console::Echo::masked);
        const platform::WipedAtEnd wipe_code{code};
        if (std::optional<std::vector<std::uint8_t>> key = key_string(code)) return *std::move(key);
        console::write_text_line(console, rejection);
    }
}

}  // namespace

void main_flow(console::Console& console, const ProgramTexts& texts, const PassSetup& setup) {
    console::clear_screen(console);
    console::write_text_line(console, texts.title);
    console::write_text(console, extension_prompt);
    const std::string answer = answer_to(console, "");
    // The default comes from the command line, whose bytes stay as given.
    const std::string extension = answer.empty() ? default_extension(read_command_tail(setup.command_line))
                                                 : console::answer_as_name(console, answer);

    // From the first key typed on, the process cannot be dumped, and each
    // copy of the key the run keeps is wiped as the stack unwinds,
    // whichever end the run meets.
    platform::keep_out_of_dumps();
    std::vector<std::uint8_t> key = read_key_string(console, texts.key_prompt);
    const platform::WipedAtEnd wipe_key{key};
    // The key is a secret: the echo shows one '*' per key byte, so no key
    // byte reaches the screen rules as a control code.
    console::write_text_line(console, std::string(key.size(), '*'));

    run_file_pass(console, setup, texts.direction, key, extension);
}

}  // namespace coder
