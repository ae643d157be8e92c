// korvalt under the terminal types and locales a user may have: the same
// rows on every drawing terminal and only our own few sequences in the
// bytes; the dialogue as on a teletype, with no escape sequence at all,
// where TERM cannot draw; no byte above 0x7E where the locale is not UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "program_runs.hpp"
#include "pty_terminal.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

namespace e2e {

namespace {

// ---------------------------------------------------------------- what may reach the terminal

std::string hex_byte(unsigned char b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x1b) {
            out += "ESC ";
        } else if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += "<" + hex_byte(b) + ">";
        }
    }
    return out;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// One of the sequences the programs send: cursor hide and show, home,
// erase the screen, and a cursor move to a cell of the terminal.
bool is_ours(std::string_view sequence, int width, int height) {
    if (sequence == "\x1b[?25l" || sequence == "\x1b[?25h" || sequence == "\x1b[2J" || sequence == "\x1b[H") {
        return true;
    }
    if (sequence.size() < 6 || sequence.substr(0, 2) != "\x1b[" || sequence.back() != 'H') return false;
    const std::string_view params = sequence.substr(2, sequence.size() - 3);
    const std::size_t semicolon = params.find(';');
    if (semicolon == std::string_view::npos) return false;
    const std::string_view r = params.substr(0, semicolon);
    const std::string_view c = params.substr(semicolon + 1);
    if (!all_digits(r) || !all_digits(c) || r.size() > 4 || c.size() > 4) return false;
    const int row = std::stoi(std::string(r));
    const int col = std::stoi(std::string(c));
    return row >= 1 && row <= height && col >= 1 && col <= width;
}

// The length of the escape sequence at the start of `rest` (ESC included):
// a CSI sequence to its final byte, else ESC and the byte after it.
std::size_t sequence_length(std::string_view rest) {
    if (rest.size() < 2) return rest.size();
    if (rest[1] != '[') return 2;
    std::size_t at = 2;
    while (at < rest.size()) {
        const auto b = static_cast<unsigned char>(rest[at]);
        ++at;
        if (b >= 0x40 && b <= 0x7E) break;
        if (b < 0x20 || b > 0x7E) break;  // broken off: a control byte inside
    }
    return at;
}

// The length of one well-formed UTF-8 character of a printable code point
// at the start of `rest`, or 0.
std::size_t printable_utf8_length(std::string_view rest) {
    const auto lead = static_cast<unsigned char>(rest[0]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0x20 && lead < 0x7F) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (rest.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(rest[i]);
        if ((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool c1 = code >= 0x80 && code <= 0x9F;
    if (overlong || surrogate || c1 || code > 0x10FFFF) return 0;
    return length;
}

struct Allowed {
    bool utf8;       // printable UTF-8; else only bytes 0x20..0x7E
    bool line_ends;  // CR and LF
    bool sequences;  // our escape sequences
};

// Empty when every byte of `out` is allowed; else what the first one that
// is not is, and where.
std::string first_foreign(std::string_view out, const Allowed& allowed, int width, int height) {
    std::size_t at = 0;
    while (at < out.size()) {
        const std::string_view rest = out.substr(at);
        const auto b = static_cast<unsigned char>(rest[0]);
        if (b == 0x1b) {
            const std::string_view sequence = rest.substr(0, sequence_length(rest));
            if (!allowed.sequences || !is_ours(sequence, width, height)) {
                return "escape sequence " + printable(sequence) + " at offset " + std::to_string(at);
            }
            at += sequence.size();
            continue;
        }
        if (b == 0x07 || (allowed.line_ends && (b == '\r' || b == '\n'))) {
            ++at;
            continue;
        }
        const std::size_t length = allowed.utf8 ? printable_utf8_length(rest) : (b >= 0x20 && b < 0x7F ? 1 : 0);
        if (length == 0) return "byte " + hex_byte(b) + " at offset " + std::to_string(at);
        at += length;
    }
    return {};
}

TEST(TerminalMatrixCheck, TellsOurBytesFromForeignOnes) {
    struct Case {
        std::string name;
        std::string bytes;
        bool utf8;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"our sequences and text", "\x1b[?25l\x1b[H\x1b[2J\x1b[1;1Habc\x1b[25;80H\x1b[?25h\a", true, true},
        {"box drawing in UTF-8", "\xe2\x94\x82\xc3\xa9", true, true},
        {"erase to the end of the line", "\x1b[K", true, false},
        {"a cursor move past the last row", "\x1b[26;1H", true, false},
        {"a colour", "\x1b[0m", true, false},
        {"an escape that is not CSI",
         "\x1b"
         "c",
         true, false},
        {"a C1 control as UTF-8", "\xc2\x9b", true, false},
        {"a broken UTF-8 character", "\xe2\x94", true, false},
        {"a tab", "\t", true, false},
        {"a high byte without UTF-8", "\xe2\x94\x82", false, false},
        {"DEL", "\x7f", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string found = first_foreign(c.bytes, Allowed{c.utf8, false, true}, 80, 25);
        EXPECT_EQ(found.empty(), c.allowed) << found;
    }
}

// ---------------------------------------------------------------- the runs

const std::string key_typed = "0A1B";
const std::string key = "\x0a\x1b";

Launch korvalt_launch(const std::string& directory, std::vector<std::string> env, std::string file = "notes.txt") {
    Launch launch = program_launch(korvalt(), directory, {std::move(file)});
    launch.env = std::move(env);
    return launch;
}

// A whole run and the rows it leaves, with the timing line the run showed
// (the answers and the prompts' rows are the same whatever it is).
struct Dialogue {
    std::vector<std::string> answers;  // each typed with Enter
    std::vector<int> key_prompt_rows;  // where each key code is asked
    std::vector<std::string> rows;     // rows 1.. at the end
};

Dialogue run_without_mistakes(const std::string& timing) {
    const Program& p = korvalt();
    return {{"enc", key_typed},
            {3},
            {p.title, extension_prompt + "enc", p.key_prompt + stars(4), overlay(stars(2), " 100%"), timing}};
}

// A key of odd length, then a comma in it, then the right one. The
// progress and timing lines go over rows 4 and 5 whatever is there.
Dialogue run_with_mistakes(const std::string& timing) {
    const Program& p = korvalt();
    return {{"enc", "0A1", "0A,1B", key_typed},
            {3, 5, 8},
            {p.title, extension_prompt + "enc", p.key_prompt + stars(3), overlay("Invalid Hex Code!", " 100%"),
             overlay(p.key_prompt + stars(5), timing), "", "Redo from start", p.key_prompt + stars(4), stars(2)}};
}

Dialogue run_of(bool mistakes, const std::string& timing) {
    return mistakes ? run_with_mistakes(timing) : run_without_mistakes(timing);
}

void expect_rows(const PtyTerminal& term, const std::vector<std::string>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(term.row(static_cast<int>(i) + 1), rows[i]) << "row " << i + 1 << "\n" << term.screen_dump();
    }
    EXPECT_EQ(term.row(static_cast<int>(rows.size()) + 1), "") << term.screen_dump();
}

struct DrawingCase {
    std::string term;
    bool mistakes;
};

TEST(TerminalMatrix, DrawingTerminalsShowTheSameRowsWithOnlyOurSequences) {
    std::vector<DrawingCase> cases;
    for (const char* name : {"xterm-256color", "screen", "tmux-256color", "linux", "vt100"}) {
        cases.push_back({name, false});
        cases.push_back({name, true});
    }
    for (const auto& c : cases) {
        const Dialogue dialogue = run_of(c.mistakes, timing_line(0));
        SCOPED_TRACE("TERM=" + c.term + (c.mistakes ? ", with mistakes" : ", without mistakes"));
        ScratchDir dir;
        const std::string input = sample_bytes(1000);
        write_file(dir / "notes.txt", input);
        PtyTerminal term(korvalt_launch(dir.path(), {"TERM=" + c.term, "LANG=C.UTF-8"}));
        // Each answer once its question is on the screen: the prompt rows
        // are where the dialogue so far puts them.
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        term.type(dialogue.answers.front() + "\r");
        const std::string key_prompt = korvalt().key_prompt.substr(0, korvalt().key_prompt.size() - 1);
        ASSERT_EQ(dialogue.key_prompt_rows.size() + 1, dialogue.answers.size());
        for (std::size_t i = 1; i < dialogue.answers.size(); ++i) {
            ASSERT_TRUE(term.wait_for_row(dialogue.key_prompt_rows[i - 1], key_prompt)) << term.screen_dump();
            term.type(dialogue.answers[i] + "\r");
        }
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value()) << term.screen_dump();
        EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
        expect_rows(term, run_of(c.mistakes, expected_timing_line(term)).rows);
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
        EXPECT_NE(term.output().find(korvalt().title), std::string::npos) << "the bytes drawn are recorded";
        const std::string foreign = first_foreign(term.output(), Allowed{true, false, true}, 80, 25);
        EXPECT_EQ(foreign, "") << printable(term.output());
        EXPECT_TRUE(file_holds(read_file(dir / "notes.enc"), transformed(input, key, true)));
    }
}

struct TeletypeCase {
    std::string name;
    std::vector<std::string> env;
    bool mistakes;
};

// What a teletype is sent for a dialogue: each question as it is asked,
// each answer as typed, the figure over the key echo with CR. The rows it
// leaves are those lines, the figure standing over the echo, and the
// timing line the run showed.
struct TeletypeDialogue {
    std::vector<std::string> questions;  // the text that ends with each question
    std::string sent;
    std::vector<std::string> rows;
};

TeletypeDialogue teletype_dialogue(bool mistakes, const std::string& timing) {
    const Program& p = korvalt();
    // 1000 bytes go in blocks of one chunk: a figure for each.
    const std::string ending = "**\r 25%\r 51%\r 76%\r 100%\r\n" + timing + "\r\n";
    if (!mistakes) {
        return {{p.title + "\r\n" + extension_prompt, "enc\r\n" + p.key_prompt},
                p.title + "\r\n" + extension_prompt + "enc\r\n" + p.key_prompt + stars(4) + "\r\n" + ending,
                {p.title, extension_prompt + "enc", p.key_prompt + stars(4), " 100%", timing}};
    }
    return {{p.title + "\r\n" + extension_prompt, "enc\r\n" + p.key_prompt, "Invalid Hex Code!\r\n" + p.key_prompt,
             "Redo from start\r\n" + p.key_prompt},
            p.title + "\r\n" + extension_prompt + "enc\r\n" + p.key_prompt + stars(3) + "\r\nInvalid Hex Code!\r\n" +
                p.key_prompt + stars(5) + "\r\n\r\nRedo from start\r\n" + p.key_prompt + stars(4) + "\r\n" + ending,
            {p.title, extension_prompt + "enc", p.key_prompt + stars(3), "Invalid Hex Code!", p.key_prompt + stars(5),
             "", "Redo from start", p.key_prompt + stars(4), " 100%", timing}};
}

TEST(TerminalMatrix, TerminalsThatCannotDrawGetTheDialogueAsATeletypeWould) {
    std::vector<TeletypeCase> cases;
    for (const auto& [name, env] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{"TERM=dumb", {"TERM=dumb", "LANG=C.UTF-8"}},
                                                                       {"TERM unset", {"LANG=C.UTF-8"}},
                                                                       {"TERM empty", {"TERM=", "LANG=C.UTF-8"}}}) {
        cases.push_back({name, env, false});
        cases.push_back({name + ", with mistakes", env, true});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Dialogue dialogue = run_of(c.mistakes, timing_line(0));
        const TeletypeDialogue asked = teletype_dialogue(c.mistakes, timing_line(0));
        ScratchDir dir;
        const std::string input = sample_bytes(1000);
        write_file(dir / "notes.txt", input);
        PtyTerminal term(korvalt_launch(dir.path(), c.env));
        // Each answer once its question has been sent, and no sooner.
        ASSERT_EQ(asked.questions.size(), dialogue.answers.size());
        for (std::size_t i = 0; i < dialogue.answers.size(); ++i) {
            const std::string& question = asked.questions[i];
            ASSERT_TRUE(term.wait_for_tail(question)) << printable(term.output());
            term.type(dialogue.answers[i] + "\r");
        }
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value()) << term.screen_dump();
        EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
        const TeletypeDialogue teletype = teletype_dialogue(c.mistakes, expected_timing_line(term));
        EXPECT_EQ(printable(term.output()), printable(teletype.sent));
        expect_rows(term, teletype.rows);
        EXPECT_EQ(term.attributes(), term.attributes_at_start());
        const std::string foreign = first_foreign(term.output(), Allowed{true, true, false}, 80, 25);
        EXPECT_EQ(foreign, "") << printable(term.output());
        EXPECT_TRUE(file_holds(read_file(dir / "notes.enc"), transformed(input, key, true)));
    }
}

struct LocaleCase {
    std::string name;
    std::vector<std::string> env;
    bool utf8;
    // What the refused extension and the taken one show as.
    std::string refused_shown;
    std::string taken_shown;
};

TEST(TerminalMatrix, LocalesWithoutUtf8GetOnlyPrintableAscii) {
    // The extension is first refused (a comma) and then taken, both with
    // characters above 0x7E; then a key code with such characters is
    // rejected. The input's own name has one too. A UTF-8 keyboard sends
    // them as UTF-8, and the extension goes into the name as UTF-8 again;
    // any other sends the code page 437 bytes, which stay as they are.
    const std::string refused_cp437 = "\xb3\xc4,x";  // box drawing: a vertical and a horizontal line
    const std::string taken_cp437 = "\x82\x81";      // e acute, u diaeresis
    const std::string bad_key_cp437 = "0A\x82\xb3";
    const std::vector<LocaleCase> cases = {
        {"LANG=C", {"TERM=xterm-256color", "LANG=C"}, false, "|-,x", "eu"},
        {"LC_ALL=POSIX over a UTF-8 LANG",
         {"TERM=xterm-256color", "LC_ALL=POSIX", "LANG=C.UTF-8"},
         false,
         "|-,x",
         "eu"},
        {"LC_CTYPE=C over a UTF-8 LANG", {"TERM=xterm-256color", "LC_CTYPE=C", "LANG=C.UTF-8"}, false, "|-,x", "eu"},
        {"no locale variable", {"TERM=xterm-256color"}, false, "|-,x", "eu"},
        {"LANG=C.UTF-8", {"TERM=xterm-256color", "LANG=C.UTF-8"}, true, "│─,x", "éü"},
        {"LC_ALL=en_US.utf8 over LANG=C", {"TERM=xterm-256color", "LC_ALL=en_US.utf8", "LANG=C"}, true, "│─,x", "éü"},
    };
    const Program& p = korvalt();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refused = c.utf8 ? "│─,x" : refused_cp437;
        const std::string taken = c.utf8 ? "éü" : taken_cp437;
        const std::string bad_key = c.utf8 ? "0Aé│" : bad_key_cp437;
        ScratchDir dir;
        const std::string name = "n\x82tes.txt";
        const std::string input = sample_bytes(1000);
        write_file(dir / name, input);
        PtyTerminal term(korvalt_launch(dir.path(), c.env, name));
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        term.type(refused + "\r");
        ASSERT_TRUE(term.wait_for_row(4, "Redo from start")) << term.screen_dump();
        EXPECT_EQ(term.row(2), extension_prompt + c.refused_shown) << term.screen_dump();
        term.type(taken + "\r");
        const std::string key_prompt = p.key_prompt.substr(0, p.key_prompt.size() - 1);
        ASSERT_TRUE(term.wait_for_row(6, key_prompt)) << term.screen_dump();
        EXPECT_EQ(term.row(5), c.taken_shown) << term.screen_dump();
        term.type(bad_key + "\r");
        ASSERT_TRUE(term.wait_for_row(8, key_prompt)) << term.screen_dump();
        EXPECT_EQ(term.row(6), p.key_prompt + stars(4));
        EXPECT_EQ(term.row(7), "Invalid Hex Code!");
        term.type(key_typed + "\r");
        const auto status = term.wait_exit();
        ASSERT_TRUE(status.has_value()) << term.screen_dump();
        EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
        expect_rows(term, {p.title, extension_prompt + c.refused_shown, "", overlay("Redo from start", " 100%"),
                           expected_timing_line(term), p.key_prompt + stars(4), "Invalid Hex Code!",
                           p.key_prompt + stars(4), stars(2)});
        EXPECT_NE(term.output().find(p.title), std::string::npos) << "the bytes drawn are recorded";
        const std::string foreign = first_foreign(term.output(), Allowed{c.utf8, true, true}, 80, 25);
        EXPECT_EQ(foreign, "") << printable(term.output());
        EXPECT_TRUE(file_holds(read_file(dir / name), input)) << "the input is left alone";
        EXPECT_TRUE(file_holds(read_file(dir / ("n\x82tes." + taken)), transformed(input, key, true)));
    }
}

}  // namespace
}  // namespace e2e
