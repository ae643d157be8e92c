// Hostile keyboard input through a terminal: every byte and every key
// sequence typed at each prompt, and pastes of thousands of random bytes.
// Whatever comes, the run goes on or ends by a rule of the dialogue, the
// line stays within 255 characters, the screen stays within the text area
// and shows only glyphs.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/glyphs.hpp"
#include "program_runs.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The glyphs the programs draw for the bytes 0..255, and the blank.
const std::set<std::string>& glyphs() {
    static const std::set<std::string> all = [] {
        std::set<std::string> set{" "};
        const platform::GlyphTable& table = platform::glyph_table(platform::CharacterSet::utf8);
        for (int b = 0; b < 256; ++b) set.insert(std::string(table[static_cast<std::uint8_t>(b)]));
        return set;
    }();
    return all;
}

// Splits a row of UTF-8 into its characters.
std::vector<std::string> characters(const std::string& row) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < row.size();) {
        const auto lead = static_cast<unsigned char>(row[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(row.substr(i, length));
        i += length;
    }
    return out;
}

// What holds on the screen while the program owns it, whatever was typed.
void expect_screen_sound(const PtyTerminal& term, const Program& program) {
    EXPECT_EQ(term.row(1), program.title) << term.screen_dump();
    EXPECT_EQ(term.row(term.height()), "") << "the last row is not text area\n" << term.screen_dump();
    EXPECT_LT(term.cursor().row, term.height()) << term.screen_dump();
    for (int n = 1; n <= term.height(); ++n) {
        const auto cells = characters(term.row(n));
        EXPECT_LE(cells.size(), static_cast<std::size_t>(term.width()));
        for (const std::string& cell : cells) {
            if (glyphs().count(cell) == 0) {
                ADD_FAILURE() << "row " << n << " holds a character that is no glyph\n" << term.screen_dump();
                return;
            }
        }
    }
}

// Cells the line takes after the prompt: from `start` to the last cell
// that is not blank, or to the cursor.
std::size_t line_cells(const PtyTerminal& term, Cursor start) {
    std::size_t last = 0;
    const int width = term.width();
    for (int n = start.row; n < term.height(); ++n) {
        const auto cells = characters(term.row(n));
        for (std::size_t col = 0; col < cells.size(); ++col) {
            const int offset = (n - start.row) * width + static_cast<int>(col) + 1 - start.col;
            if (offset >= 0 && cells[col] != " ") last = std::max(last, static_cast<std::size_t>(offset) + 1);
        }
    }
    const Cursor at = term.cursor();
    const int cursor_offset = (at.row - start.row) * width + at.col - start.col;
    return std::max(last, static_cast<std::size_t>(std::max(cursor_offset, 0)));
}

struct Prompt {
    const char* name;
    bool key_prompt;
};

void PrintTo(const Prompt& prompt, std::ostream* out) { *out << prompt.name; }

const std::vector<Prompt> prompts = {{"extension prompt", false}, {"key prompt", true}};

// korvalt on a data.txt of a few bytes in `dir`.
PtyTerminal start_korvalt(const ScratchDir& dir) {
    write_file(dir / "data.txt", "some bytes");
    return PtyTerminal(program_launch(korvalt(), dir.path(), {"data.txt"}));
}

// Brings korvalt to the prompt; returns where its line starts.
Cursor reach(PtyTerminal& term, const Prompt& prompt) {
    EXPECT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
    if (!prompt.key_prompt) return Cursor{2, 31};
    term.type("enc\r");
    EXPECT_TRUE(term.wait_for_row(3, "Enter Hexidecimal Keyword:")) << term.screen_dump();
    return Cursor{3, static_cast<int>(korvalt().key_prompt.size()) + 1};
}

// After *Break*: a key ends the run with 130 and the terminal given back.
void expect_break_ending(PtyTerminal& term) {
    const auto status = term.press_until_exit(" ");
    ASSERT_TRUE(status.has_value()) << term.screen_dump();
    EXPECT_EQ(*status, exited_with(130));
    EXPECT_EQ(term.attributes(), term.attributes_at_start());
}

// Ends the run by the break key and checks it ended so.
void break_out(PtyTerminal& term) {
    term.type("\x03");
    ASSERT_TRUE(term.wait_for_text("*Break*")) << term.screen_dump();
    expect_break_ending(term);
}

// The screen sound and the line within its limit, whatever was typed.
void expect_line_sound(const PtyTerminal& term, Cursor start) {
    expect_screen_sound(term, korvalt());
    EXPECT_LE(line_cells(term, start), 255u) << term.screen_dump();
}

// An Enter on a line of junk is taken like any other: the answer is
// refused (Redo, or a rejected key code) or the next question comes.
bool wait_for_enter_taken(PtyTerminal& term, const Prompt& prompt) {
    const std::string next = prompt.key_prompt ? "Invalid Hex Code!" : "Enter Hexidecimal Keyword:";
    return term.wait_until([&] {
        const std::string dump = term.screen_dump();
        return dump.find("Redo from start") != std::string::npos || dump.find(next) != std::string::npos;
    });
}

// The bytes that end a line or the run: Ctrl-C, LF, CR.
bool ends_the_line(unsigned char byte) { return byte == 3 || byte == 10 || byte == 13; }

// The longest cases, one a prompt, so that ctest spreads them.
class HostileInputAt : public testing::TestWithParam<Prompt> {};

TEST_P(HostileInputAt, EveryByteOneByOne) {
    const Prompt& prompt = GetParam();
    ScratchDir dir;
    PtyTerminal term = start_korvalt(dir);
    const Cursor start = reach(term, prompt);
    for (int b = 0; b < 256; ++b) {
        if (ends_the_line(static_cast<unsigned char>(b))) continue;
        term.type(std::string(1, static_cast<char>(b)));
        // An Esc waits for the rest of a sequence: give it its time.
        term.read_for(b == 27 ? 80ms : 2ms);
    }
    term.read_for(100ms);
    expect_line_sound(term, start);
    ASSERT_NE(term.attributes(), term.attributes_at_start()) << "the run ended\n" << term.screen_dump();
    break_out(term);
}

// Every sequence the key decoder knows, some it does not, and broken ones.
const std::vector<std::string> sequences = {
    "\x1b[A",
    "\x1b[B",
    "\x1b[C",
    "\x1b[D",
    "\x1b[H",
    "\x1b[F",
    "\x1bOA",
    "\x1bOB",
    "\x1bOC",
    "\x1bOD",
    "\x1bOH",
    "\x1bOF",
    "\x1b[1~",
    "\x1b[2~",
    "\x1b[3~",
    "\x1b[4~",
    "\x1b[5~",
    "\x1b[6~",
    "\x1b[7~",
    "\x1b[8~",
    "\x1b[1;5D",
    "\x1b[1;5C",
    "\x1b[1;2H",
    "\x1b[3;5~",
    "\x1b[[A",
    "\x1b[[E",
    "\x1bOP",
    "\x1b[15~",
    "\x1b[24~",
    "\x1b[?25h",
    "\x1b[>c",
    "\x1b[200~",
    "\x1b[201~",
    "\x1b[M",
    "\x1bO~",
    "\x1b[9999999999~",
    "\x1b[" + std::string(40, '1') + "~",
    "\x1b[1",
    "\x1bO",
    "\x1b\x1b[C",
    "\x1bx",
};

TEST_P(HostileInputAt, EveryKeySequence) {
    const Prompt& prompt = GetParam();
    ScratchDir dir;
    PtyTerminal term = start_korvalt(dir);
    const Cursor start = reach(term, prompt);
    for (const std::string& sequence : sequences) {
        term.type("ab" + sequence);
        term.read_for(70ms);
    }
    expect_line_sound(term, start);
    ASSERT_NE(term.attributes(), term.attributes_at_start()) << "the run ended\n" << term.screen_dump();
    term.type("\r");
    ASSERT_TRUE(wait_for_enter_taken(term, prompt)) << term.screen_dump();
    break_out(term);
}

INSTANTIATE_TEST_SUITE_P(HostileInput, HostileInputAt, testing::ValuesIn(prompts),
                         [](const testing::TestParamInfo<Prompt>& named) {
                             return std::string(named.param.key_prompt ? "key_prompt" : "extension_prompt");
                         });

std::string random_paste(std::uint32_t seed, bool without_line_ends) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string paste;
    while (paste.size() < 10000) {
        const auto b = static_cast<unsigned char>(byte(random));
        if (without_line_ends && ends_the_line(b)) continue;
        paste += static_cast<char>(b);
    }
    return paste;
}

TEST(HostileInput, PasteWithoutLineEndsFillsTheLineToItsLimit) {
    for (const Prompt& prompt : prompts) {
        SCOPED_TRACE(prompt.name);
        ScratchDir dir;
        PtyTerminal term = start_korvalt(dir);
        const Cursor start = reach(term, prompt);
        term.type(random_paste(20261222, true));
        // Waited for, not sampled: a slow build may still be reading the paste.
        EXPECT_TRUE(term.wait_until([&] { return term.bells() > 0; })) << "a full line refuses keys with a beep";
        term.read_for(300ms);
        expect_line_sound(term, start);
        ASSERT_NE(term.attributes(), term.attributes_at_start()) << "the run ended\n" << term.screen_dump();
        term.type("\r");
        ASSERT_TRUE(wait_for_enter_taken(term, prompt)) << term.screen_dump();
        expect_screen_sound(term, korvalt());
        break_out(term);
    }
}

TEST(HostileInput, PrintablePasteStopsAtTheLineLimit) {
    std::mt19937 random(99);
    std::uniform_int_distribution<int> printable(32, 126);
    std::string paste;
    while (paste.size() < 10000) paste += static_cast<char>(printable(random));
    for (const Prompt& prompt : prompts) {
        SCOPED_TRACE(prompt.name);
        ScratchDir dir;
        PtyTerminal term = start_korvalt(dir);
        const Cursor start = reach(term, prompt);
        term.type(paste);
        // The first 255 characters stand on the line, the rest were refused.
        std::string kept = prompt.key_prompt ? std::string(255, '*') : paste.substr(0, 255);
        kept.erase(kept.find_last_not_of(' ') + 1);
        const auto line_shown = [&] {
            // Rows come without their trailing blanks; the line may end in some.
            std::string shown;
            for (int n = start.row; n < term.height(); ++n) {
                std::string row = term.row(n);
                row.resize(static_cast<std::size_t>(term.width()), ' ');
                shown += row;
            }
            shown.erase(0, static_cast<std::size_t>(start.col) - 1);
            shown.erase(shown.find_last_not_of(' ') + 1);
            return shown;
        };
        EXPECT_TRUE(term.wait_until([&] { return line_shown() == kept; })) << term.screen_dump();
        EXPECT_TRUE(term.wait_until([&] { return term.bells() > 0; })) << "refused keys beep";
        expect_screen_sound(term, korvalt());
        EXPECT_EQ(line_cells(term, start), 255u) << term.screen_dump();
        break_out(term);
        // The bell rings once a frame, not once for each of the refused keys.
        const auto refused = static_cast<int>(paste.size()) - 255;
        EXPECT_LT(term.bells(), refused / 10);
    }
}

TEST(HostileInput, LineEndsAndTheBreakKeyAtEachPrompt) {
    struct Case {
        const char* name;
        std::string ender;
        bool breaks;
    };
    const std::vector<Case> cases = {
        {"CR", "\r", false},
        {"LF", "\n", false},
        {"CR LF is one Enter", "\r\n", false},
        {"Ctrl-C", "\x03", true},
    };
    for (const Prompt& prompt : prompts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(prompt.name) + ", " + c.name);
            ScratchDir dir;
            PtyTerminal term = start_korvalt(dir);
            reach(term, prompt);
            term.type("12" + c.ender);
            if (c.breaks) {
                ASSERT_TRUE(term.wait_for_text(prompt.key_prompt ? "**"
                                                                   "*Break*"
                                                                 : ".12*Break*"))
                    << term.screen_dump();
                expect_break_ending(term);
                continue;
            }
            if (!prompt.key_prompt) {
                // A second Enter here would be an empty key code, and the
                // pass would meet an empty key: the LF of CR LF must go.
                ASSERT_TRUE(term.wait_for_row(3, "Enter Hexidecimal Keyword:")) << term.screen_dump();
                term.read_for(100ms);
                ASSERT_EQ(term.row(3), "Enter Hexidecimal Keyword:") << term.screen_dump();
                term.type("34\r");
            }
            const auto status = term.wait_exit();
            ASSERT_TRUE(status.has_value()) << term.screen_dump();
            EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
            const std::string output = prompt.key_prompt ? "data.enc" : "data.12";
            const std::string key = prompt.key_prompt ? "\x12" : "\x34";
            EXPECT_TRUE(file_holds(read_file(dir / output), transformed("some bytes", key, true)));
        }
    }
}

TEST(HostileInput, RandomPasteGoesOnByTheByteThatEndsItsFirstLine) {
    struct Case {
        const char* name;
        std::uint32_t seed;
        char decider;  // the first of Ctrl-C, LF and CR in the paste
    };
    const std::vector<Case> cases = {
        {"CR comes first", 7, '\r'},
        {"LF comes first", 3, '\n'},
        {"Ctrl-C comes first", 2, '\x03'},
    };
    for (const Case& c : cases) {
        const std::string paste = random_paste(c.seed, false);
        const std::size_t first = paste.find_first_of(std::string("\x03\x0a\x0d", 3));
        ASSERT_NE(first, std::string::npos);
        ASSERT_EQ(paste[first], c.decider) << c.name << ": the generator gives other bytes here";
        for (const Prompt& prompt : prompts) {
            SCOPED_TRACE(std::string(c.name) + " at the " + prompt.name);
            ScratchDir dir;
            PtyTerminal term = start_korvalt(dir);
            const Cursor start = reach(term, prompt);
            // Up to the byte that decides, at once.
            term.type(paste.substr(0, first));
            term.read_for(150ms);
            expect_line_sound(term, start);
            if (c.decider == '\x03') {
                term.type(paste.substr(first, 1));
                ASSERT_TRUE(term.wait_for_text("*Break*")) << term.screen_dump();
                // Right after the typed text, on one of the line's rows.
                bool on_the_line = false;
                for (int n = start.row; n < start.row + 4; ++n) {
                    on_the_line = on_the_line || term.row(n).find("*Break*") != std::string::npos;
                }
                EXPECT_TRUE(on_the_line) << term.screen_dump();
                expect_break_ending(term);
                continue;
            }
            // An Enter: the line is taken, and the rest comes at once after
            // it. The run may end by any rule in it (the break key, an error
            // of a strange answer); while it runs, the screen stays sound.
            term.type(paste.substr(first));
            term.read_for(300ms);
            if (term.attributes() != term.attributes_at_start()) {
                expect_screen_sound(term, korvalt());
            }
            const auto status = term.press_until_exit("\x03");
            ASSERT_TRUE(status.has_value()) << term.screen_dump();
            EXPECT_EQ(status->signal, 0) << describe(*status);
        }
    }
}

}  // namespace
}  // namespace e2e
