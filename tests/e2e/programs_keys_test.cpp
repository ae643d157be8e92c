// What the keyboard sends at a prompt of korvalt: the sequences a terminal
// sends besides keys, UTF-8 characters, a line longer than a small screen,
// and where "*Break*" stands when the line ends at the bottom right.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_runs.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

const std::string home = "\x1b[H";
const std::string left = "\x1b[D";
const std::string ins = "\x1b[2~";

// korvalt on notes.txt at the extension prompt.
struct AtPrompt {
    ScratchDir dir;
    std::string input = sample_bytes(300);
};

PtyTerminal start_at_extension_prompt(AtPrompt& at, std::vector<std::string> env, int width = 80, int height = 25) {
    write_file(at.dir / "notes.txt", at.input);
    Launch launch = program_launch(korvalt(), at.dir.path(), {"notes.txt"});
    launch.env = std::move(env);
    launch.width = width;
    launch.height = height;
    return PtyTerminal(launch);
}

const std::vector<std::string> utf8_locale{"TERM=xterm-256color", "LANG=C.UTF-8"};

TEST(KeysAtAPrompt, WhatTerminalsSendBesidesKeysLeavesNoTrace) {
    struct Case {
        std::string name;
        std::string typed;  // answers the extension prompt; the line must read "enc"
    };
    const std::vector<Case> cases = {
        {"OSC answers, BEL and ST", "e\x1b]11;rgb:0000/0000/0000\x07n\x1b]10;rgb:ffff/ffff/ffff\x1b\\c"},
        {"DCS, APC, PM, SOS", "e\x1bP1$r0m\x1b\\n\x1b_Gi=1;OK\x1b\\\x1b^pm\x1b\\c\x1bXsos\x1b\\"},
        {"X10 mouse reports", "e\x1b[M !!n\x1b[M#!!c"},
        {"SGR mouse reports", "e\x1b[<0;12;2Mn\x1b[<0;12;2mc\x1b[<64;1;1M"},
        {"Alt and a key is neither Esc nor a character",
         "en\x1bqc\x1b"
         "D"},
        {"a bracketed paste is typed as text", "e\x1b[200~nc\x1b[201~"},
        {"a pasted Esc and Ctrl-C are no keys", "\x1b[200~e\x1b\x03n\x1b[201~c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtPrompt at;
        PtyTerminal term = start_at_extension_prompt(at, utf8_locale);
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        term.type(c.typed);
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt + "enc")) << term.screen_dump();
        term.type("\r0A1B\r");
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
        EXPECT_EQ(term.row(2), extension_prompt + "enc");
        EXPECT_EQ(term.row(3), korvalt().key_prompt + stars(4));
        EXPECT_TRUE(file_holds(read_file(at.dir / "notes.enc"), transformed(at.input, "\x0a\x1b", true)));
    }
}

TEST(KeysAtAPrompt, Utf8KeyboardTypesCodePage437Characters) {
    struct Case {
        std::string name;
        std::vector<std::string> env;
        std::string typed;        // before Enter
        std::string shown;        // the line as the terminal shows it
        std::string output_name;  // the bytes of the output's name
        int bells;
    };
    const std::vector<Case> cases = {
        {"one character, one Backspace", utf8_locale, "\xc3\xa9x\x7f", "é", "notes.\xc3\xa9", 0},
        {"the house is the character 127; the byte 127 stays Backspace", utf8_locale,
         "a\xe2\x8c\x82"
         "b\x7f",
         "a⌂", "notes.a\xe2\x8c\x82", 0},
        {"box drawing and a no-break space", utf8_locale, "\xe2\x94\x82\xc2\xa0\xe2\x95\x90", "│\u00a0═",
         "notes.\xe2\x94\x82\xc2\xa0\xe2\x95\x90", 0},
        // One refused character a case: refusals that arrive together
        // share a frame, and a frame rings once.
        {"no glyph: refused with the bell", utf8_locale, "a\xe2\x82\xacz", "az", "notes.az", 1},
        {"four bytes, no glyph: refused whole", utf8_locale, "a\xf0\x9f\x98\x80z", "az", "notes.az", 1},
        {"without UTF-8, bytes stay bytes", {"TERM=xterm-256color", "LANG=C"}, "\xc3\xa9", "+-", "notes.\xc3\xa9", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtPrompt at;
        PtyTerminal term = start_at_extension_prompt(at, c.env);
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
        term.type(c.typed);
        ASSERT_TRUE(term.wait_for_row(2, extension_prompt + c.shown)) << term.screen_dump();
        ASSERT_TRUE(term.wait_until([&] { return term.bells() == c.bells; })) << term.bells();
        term.type("\r0A1B\r");
        ASSERT_EQ(term.wait_exit(), exited_with(0)) << term.screen_dump();
        EXPECT_EQ(term.row(2), extension_prompt + c.shown);
        EXPECT_EQ(term.bells(), c.bells);
        std::vector<std::string> names{c.output_name, "notes.txt"};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(list_names(at.dir.path()), names);
        EXPECT_TRUE(file_holds(read_file(at.dir / c.output_name), transformed(at.input, "\x0a\x1b", true)));
    }
}

// 80x3: a text area of two rows, and a line of 200 characters after a
// prompt of 30 columns.
TEST(KeysAtAPrompt, LineLongerThanTheTextAreaKeepsTheCursorOnWhatIsEdited) {
    AtPrompt at;
    PtyTerminal term = start_at_extension_prompt(at, utf8_locale, 80, 3);
    ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
    term.type(std::string(200, 'x'));
    ASSERT_TRUE(term.wait_for_row(2, std::string(70, 'x'))) << term.screen_dump();
    // Back at the start, the line stands from its first character again,
    // with its prompt, and what is typed lands under the cursor.
    term.type(home + "AB");
    ASSERT_TRUE(term.wait_for_row(1, extension_prompt + "AB" + std::string(48, 'x'))) << term.screen_dump();
    EXPECT_EQ(term.row(2), std::string(80, 'x'));
    EXPECT_EQ(term.cursor(), (Cursor{1, 33})) << term.screen_dump();
    // Moving right past the bottom row brings the line up a row.
    term.type(std::string(130, '\x1c') + "C");
    ASSERT_TRUE(term.wait_for_row(2, "xxC" + std::string(67, 'x'))) << term.screen_dump();
    EXPECT_EQ(term.row(1), std::string(80, 'x'));
    EXPECT_EQ(term.cursor(), (Cursor{2, 4})) << term.screen_dump();
    // The break: "*Break*" right after the last character.
    term.type("\x03");
    ASSERT_TRUE(term.wait_for_text("*Break*")) << term.screen_dump();
    EXPECT_EQ(term.row(2), "xxC" + std::string(67, 'x') + "*Break*") << term.screen_dump();
    EXPECT_EQ(term.press_until_exit(" "), exited_with(130)) << term.screen_dump();
    EXPECT_EQ(list_names(at.dir.path()), std::vector<std::string>{"notes.txt"});
}

// A line made to end in the last column of the bottom text row by an
// insert, the cursor inside it: "*Break*" goes after the last character,
// on a row of its own, not over the start of the prompt's row.
TEST(KeysAtAPrompt, BreakAfterALineEndingAtTheBottomRight) {
    struct Case {
        std::string name;
        int height;
        int rejected;  // key codes rejected before the line
        bool piped;    // the typed bytes come from a pipe and then end
    };
    const std::vector<Case> cases = {
        {"80x3 at the extension prompt", 3, -1, false},
        {"80x25 after 12 rejected keys", 25, 12, false},
        {"80x3, end of piped input", 3, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtPrompt at;
        write_file(at.dir / "notes.txt", at.input);
        const bool at_key = c.rejected >= 0;
        const std::string prompt = at_key ? korvalt().key_prompt : extension_prompt;
        const std::size_t length = 80 - prompt.size();
        std::string typed;
        if (at_key) {
            typed = "enc\r";
            for (int i = 0; i < c.rejected; ++i) typed += "0\r";
        }
        const char typed_char = at_key ? 'A' : 'x';
        typed += std::string(length - 1, typed_char) + left + ins + typed_char;
        Launch launch = program_launch(korvalt(), at.dir.path(), {"notes.txt"});
        launch.height = c.height;
        if (c.piped) launch.stdin_bytes = typed;
        PtyTerminal term(launch);
        if (!c.piped) {
            ASSERT_TRUE(term.wait_for_row(2, extension_prompt)) << term.screen_dump();
            term.type(typed);
            const std::string shown = prompt + (at_key ? stars(length) : std::string(length, 'x'));
            ASSERT_TRUE(term.wait_for_row(c.height - 1, shown)) << term.screen_dump();
            ASSERT_TRUE(term.wait_for_cursor({c.height - 1, 80})) << term.screen_dump();
            term.type("\x03");
        }
        ASSERT_TRUE(term.wait_for_text("*Break*")) << term.screen_dump();
        const std::string line = at_key ? stars(length) : std::string(length, 'x');
        int break_row = 0;
        for (int n = 1; n <= c.height; ++n) {
            if (term.row(n).find("*Break*") != std::string::npos) break_row = n;
        }
        ASSERT_GT(break_row, 1) << term.screen_dump();
        EXPECT_EQ(term.row(break_row), "*Break*") << term.screen_dump();
        EXPECT_EQ(term.row(break_row - 1), prompt + line) << term.screen_dump();
        if (c.piped) {
            EXPECT_EQ(term.wait_exit(), exited_with(130)) << term.screen_dump();
        } else {
            EXPECT_EQ(term.press_until_exit(" "), exited_with(130)) << term.screen_dump();
        }
        EXPECT_EQ(list_names(at.dir.path()), std::vector<std::string>{"notes.txt"});
    }
}

}  // namespace
}  // namespace e2e
