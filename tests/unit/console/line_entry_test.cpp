// The line editor: what each editing key does to the line and the cursor,
// and how a line that is being typed stands on the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/line_entry.hpp"
#include "support/test_console.hpp"

namespace {

using console::EditResult;
using console::LineEditor;
using platform::Key;
using platform::KeyKind;

// The cast to an unsigned byte matters because plain char may be signed: a character such as 0xE9
// would otherwise be negative and could not stand as a byte value from 0 to 255.
Key ch(char c) { return Key{KeyKind::character, static_cast<std::uint8_t>(c)}; }
// Editing keys carry no character, so their byte is set to 0.
Key key(KeyKind kind) { return Key{kind, 0}; }

// Makes one character key for each byte of the text. An editing key cannot be written this way: a
// case that needs one lists its keys by hand, with key() or a Key of its own.
std::vector<Key> typed(const std::string& text) {
    std::vector<Key> keys;
    for (const char c : text) {
        keys.push_back(ch(c));
    }
    return keys;
}

// One row of the table: the editor's state before, the keys pressed, and the state expected after
// them. The rows are filled in by position, so a field added or moved here shifts the meaning of
// each row below.
struct EditCase {
    std::string name;
    std::string line_before;
    std::size_t pos_before = 0;
    bool insert_before = false;
    std::vector<Key> keys;
    std::string line;
    std::size_t pos = 0;
    bool insert = false;
    // Result of the final key alone; what the keys before it returned is not checked.
    EditResult last = EditResult::changed;
};

// Many cases press an editing key and then type X, because X shows which mode the editor is in.
// With "abc", the cursor at 2 and insert on, Left moves to 1 and switches insert off, so X
// replaces b and gives "aXc". Had insert stayed on, the line would be "aXbc".
TEST(LineEditor, EditingKeys) {
    // 255 characters is the longest line the editor takes. At this length a key that would
    // lengthen the line beeps and leaves line, cursor and mode alone, while overwriting a
    // character still works.
    const std::string full(255, 'a');
    // Where insert must survive a key, the X shows that too. Backspace at 2 in "abc" leaves "ac"
    // with the cursor at 1; X then goes in before c and gives "aXc", whereas overwriting would
    // give "aX". The control characters 29, 28, 21 and 18 arrive as character keys, and the editor
    // itself must treat them as Left, Right, Esc and Ins.
    const std::vector<EditCase> cases = {
        {"typing into an empty line", "", 0, false, typed("abc"), "abc", 3, false, EditResult::changed},
        {"overwrite replaces under the cursor", "abc", 0, false, typed("X"), "Xbc", 1, false, EditResult::changed},
        {"overwrite at the end lengthens", "ab", 2, false, typed("c"), "abc", 3, false, EditResult::changed},
        {"insert puts the character before the cursor's", "abc", 1, true, typed("X"), "aXbc", 2, true,
         EditResult::changed},
        {"Ins switches insert on", "abc", 1, false, {key(KeyKind::ins), ch('X')}, "aXbc", 2, true, EditResult::changed},
        {"Ins twice is overwrite again",
         "abc",
         1,
         false,
         {key(KeyKind::ins), key(KeyKind::ins), ch('X')},
         "aXc",
         2,
         false,
         EditResult::changed},
        {"Left switches insert off",
         "abc",
         2,
         true,
         {key(KeyKind::left), ch('X')},
         "aXc",
         2,
         false,
         EditResult::changed},
        {"Right switches insert off",
         "abc",
         0,
         true,
         {key(KeyKind::right), ch('X')},
         "aXc",
         2,
         false,
         EditResult::changed},
        {"Home switches insert off",
         "abc",
         2,
         true,
         {key(KeyKind::home), ch('X')},
         "Xbc",
         1,
         false,
         EditResult::changed},
        {"End switches insert off", "abc", 0, true, {key(KeyKind::end)}, "abc", 3, false, EditResult::changed},
        {"Esc erases the line and switches insert off",
         "abc",
         1,
         true,
         {key(KeyKind::esc)},
         "",
         0,
         false,
         EditResult::changed},
        {"Backspace keeps insert on",
         "abc",
         2,
         true,
         {key(KeyKind::backspace), ch('X')},
         "aXc",
         2,
         true,
         EditResult::changed},
        {"Del keeps insert on", "abc", 1, true, {key(KeyKind::del), ch('X')}, "aXc", 2, true, EditResult::changed},
        {"Backspace deletes left of the cursor",
         "abc",
         2,
         false,
         {key(KeyKind::backspace)},
         "ac",
         1,
         false,
         EditResult::changed},
        {"Backspace at the end", "abc", 3, false, {key(KeyKind::backspace)}, "ab", 2, false, EditResult::changed},
        {"Backspace at the start deletes under the cursor",
         "abc",
         0,
         false,
         {key(KeyKind::backspace)},
         "bc",
         0,
         false,
         EditResult::changed},
        {"Backspace on an empty line", "", 0, false, {key(KeyKind::backspace)}, "", 0, false, EditResult::changed},
        {"Del deletes under the cursor", "abc", 1, false, {key(KeyKind::del)}, "ac", 1, false, EditResult::changed},
        {"Del at the end does nothing", "abc", 3, false, {key(KeyKind::del)}, "abc", 3, false, EditResult::changed},
        {"Left at the start does nothing", "abc", 0, false, {key(KeyKind::left)}, "abc", 0, false, EditResult::changed},
        {"Right moves within the line", "abc", 1, false, {key(KeyKind::right)}, "abc", 2, false, EditResult::changed},
        {"Right at the end appends a blank",
         "ab",
         2,
         false,
         {key(KeyKind::right)},
         "ab ",
         3,
         false,
         EditResult::changed},
        {"Home then End",
         "abc",
         1,
         false,
         {key(KeyKind::home), key(KeyKind::end)},
         "abc",
         3,
         false,
         EditResult::changed},
        {"Enter ends the line as it stands",
         "abc",
         1,
         false,
         {key(KeyKind::enter)},
         "abc",
         1,
         false,
         EditResult::enter},
        {"Ctrl-C is the break key", "abc", 1, false, {key(KeyKind::break_key)}, "abc", 1, false, EditResult::break_key},
        {"bytes above 127 are characters",
         "",
         0,
         false,
         {Key{KeyKind::character, 0xE9}},
         "\xe9",
         1,
         false,
         EditResult::changed},
        {"control character 29 is Left",
         "abc",
         2,
         true,
         {Key{KeyKind::character, 29}},
         "abc",
         1,
         false,
         EditResult::changed},
        {"control character 28 is Right",
         "ab",
         2,
         false,
         {Key{KeyKind::character, 28}},
         "ab ",
         3,
         false,
         EditResult::changed},
        {"Ctrl-U is Esc", "abc", 1, false, {Key{KeyKind::character, 21}}, "", 0, false, EditResult::changed},
        {"Ctrl-R is Ins",
         "abc",
         0,
         false,
         {Key{KeyKind::character, 18}, ch('X')},
         "Xabc",
         1,
         true,
         EditResult::changed},
        {"other control characters change nothing",
         "abc",
         1,
         false,
         {Key{KeyKind::character, 1}},
         "abc",
         1,
         false,
         EditResult::changed},
        {"the 255th character is taken", std::string(254, 'a'), 254, false, typed("b"), std::string(254, 'a') + "b",
         255, false, EditResult::changed},
        {"a 256th character beeps", full, 255, false, typed("b"), full, 255, false, EditResult::beep},
        {"inserting into a full line beeps", full, 0, true, typed("b"), full, 0, true, EditResult::beep},
        {"overwriting in a full line is allowed", full, 0, false, typed("b"), "b" + std::string(254, 'a'), 1, false,
         EditResult::changed},
        {"Right at the end of a full line beeps",
         full,
         255,
         false,
         {key(KeyKind::right)},
         full,
         255,
         false,
         EditResult::beep},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor for each case, so neither text nor insert mode carries over from the row
        // before.
        LineEditor editor{c.line_before, c.pos_before, c.insert_before};
        EditResult last = EditResult::changed;
        // The keys act on one editor in turn, which lets a mode switched by the first key decide
        // what the second does. Only the last result is kept for the check.
        for (const Key& k : c.keys) {
            last = console::apply_key(editor, k);
        }
        // Line, cursor and mode are checked after a beep as well, so a refused key must not have
        // changed them halfway.
        EXPECT_EQ(editor.line, c.line);
        EXPECT_EQ(editor.pos, c.pos);
        EXPECT_EQ(editor.insert, c.insert);
        EXPECT_EQ(last, c.last);
    }
}

// One row of the table for showing a line: the screen size, what stands on the screen beforehand,
// the successive contents of the line, and the rows and cursor expected at the end. Rows and
// columns count from 0.
struct ShowCase {
    std::string name;
    int width = 80;
    int height = 25;
    std::string before;              // written to the screen first; the line starts at the cursor
    std::vector<std::string> shown;  // the lines shown one after the other
    std::size_t pos = 0;             // edit position for the last one
    bool masked = false;
    std::vector<std::string> rows;  // the text area from the top; the rest blank
    int row = 0;
    int col = 0;
    // Screen row where the line begins after the last showing. It goes down by one for each row
    // the text area scrolls up, and is -1 when the first row of the line has left the top.
    int place_row = 0;
    bool past_end = false;  // the cursor stands past the end of its row
};

// The edit position counts cells from the start of the line, running on over row ends. After the
// three cells of "P: " on a 20-column screen, position 30 is cell 33, which is column 13 of the
// line's second row.
TEST(ShowLine, LineOnTheScreen) {
    // Exactly one full row at 80 columns, the length at which a cursor past the end of its row
    // differs from one at the start of the next.
    const std::string a80(80, 'a');
    // Rows 0 to 21 stay blank, so the two rows added to each copy below are 22 and 23, the last
    // two of the text area on a 25-row screen.
    std::vector<std::string> bottom(22, "");
    std::vector<std::string> bottom_wrap = bottom;
    // Here the line starts at column 78 of row 23. "ab" fills that row and "cd" needs another, so
    // the text moves up by one: "top" leaves the screen, "ab" ends row 22 and the line's start
    // goes from 23 to 22.
    bottom_wrap.push_back(std::string(78, ' ') + "ab");
    bottom_wrap.push_back("cd");
    const std::string p80(80, 'p');
    std::vector<std::string> bottom_full = bottom;
    // Row 22 stays blank because 80 characters fit row 23 exactly; the scroll waits until an 81st
    // character needs a cell.
    bottom_full.push_back("");
    bottom_full.push_back(a80);
    std::vector<std::string> bottom_wrapped = bottom;
    // The 81st character forces the scroll, which puts the 80 a's in row 22 and b alone in row 23.
    bottom_wrapped.push_back(a80);
    bottom_wrapped.push_back("b");
    std::vector<std::string> bottom_prompt = bottom;
    // The prompt has filled row 23 without scrolling. The first character of the line then needs a
    // new row, which lifts the prompt to row 22.
    bottom_prompt.push_back(p80);
    bottom_prompt.push_back("ab");
    // In the 20x3 cases, 3 prompt cells and 50 characters make 53 cells in rows of 20, 20 and 13,
    // but the text area has two rows. With the cursor at the end, the first row must go, so the
    // start stands at -1. Position 30 is in the second row, still visible as screen row 0, and
    // nothing moves. Position 0 needs the first row back, and the prompt returns with it.
    const std::vector<ShowCase> cases = {
        {"after a prompt", 80, 25, "Name: ", {"abc"}, 3, false, {"Name: abc"}, 0, 9, 0},
        {"the cursor at the edit position", 80, 25, "Name: ", {"abc"}, 1, false, {"Name: abc"}, 0, 7, 0},
        {"masked", 80, 25, "Key: ", {"secret"}, 6, true, {"Key: ******"}, 0, 11, 0},
        {"cells no longer covered are blanked", 80, 25, "Name: ", {"abcdef", "ab"}, 2, false, {"Name: ab"}, 0, 8, 0},
        {"text after the line is kept beyond what it covered",
         80,
         25,
         "N: \x1c\x1c\x1c\x1c\x1cZ\x0b\x1c\x1c\x1c",
         {"ab", "a"},
         1,
         false,
         {"N: a    Z"},
         0,
         4,
         0},
        {"a long line continues on the next row",
         80,
         25,
         std::string(78, '-'),
         {"abcd"},
         4,
         false,
         {std::string(78, '-') + "ab", "cd"},
         1,
         2,
         0},
        {"a line filling a row leaves the cursor past its end", 80, 25, "", {a80}, 80, false, {a80}, 0, 79, 0, true},
        {"after a prompt that filled its row, the line starts the next row",
         80,
         25,
         p80,
         {"ab"},
         2,
         false,
         {p80, "ab"},
         1,
         2,
         0},
        {"an empty line after a prompt that filled its row", 80, 25, p80, {""}, 0, false, {p80}, 0, 79, 0, true},
        {"an emptied line goes back past the end of the prompt's row",
         80,
         25,
         p80,
         {"ab", ""},
         0,
         false,
         {p80},
         0,
         79,
         0,
         true},
        {"Home in a line after a prompt that filled its row", 80, 25, p80, {"ab"}, 0, false, {p80, "ab"}, 1, 0, 0},
        {"the cursor in the last column", 80, 25, "", {a80}, 79, false, {a80}, 0, 79, 0},
        {"a line past the bottom scrolls the text area",
         80,
         25,
         "top\n" + std::string(22, '\n') + std::string(78, ' '),
         {"abcd"},
         4,
         false,
         bottom_wrap,
         23,
         2,
         22},
        {"a line filling the bottom row does not scroll",
         80,
         25,
         std::string(23, '\n'),
         {a80},
         80,
         false,
         bottom_full,
         23,
         79,
         23,
         true},
        {"one more character scrolls",
         80,
         25,
         std::string(23, '\n'),
         {a80 + "b"},
         81,
         false,
         bottom_wrapped,
         23,
         1,
         22},
        {"after a prompt that filled the bottom row, the first character scrolls",
         80,
         25,
         std::string(23, '\n') + p80,
         {"ab"},
         2,
         false,
         bottom_prompt,
         23,
         2,
         22},
        {"another size", 20, 5, "", {std::string(25, 'x')}, 25, false, {std::string(20, 'x'), "xxxxx"}, 1, 5, 0},
        // 20x3: two rows of text area, 40 cells, for lines of 50.
        {"a line longer than the text area scrolls as far as its cursor needs",
         20,
         3,
         "P: ",
         {std::string(50, 'x')},
         50,
         false,
         {std::string(20, 'x'), std::string(13, 'x')},
         1,
         13,
         -1},
        {"back at its start it comes down again, with its prompt",
         20,
         3,
         "P: ",
         {std::string(50, 'x'), std::string(50, 'x')},
         0,
         false,
         {"P: " + std::string(17, 'x'), std::string(20, 'x')},
         0,
         3,
         0},
        {"in its middle it does not move",
         20,
         3,
         "P: ",
         {std::string(50, 'x'), std::string(50, 'x')},
         30,
         false,
         {std::string(20, 'x'), std::string(13, 'x')},
         0,
         13,
         -1},
        {"made short enough to fit, it stands whole again",
         20,
         3,
         "P: ",
         {std::string(50, 'x'), std::string(30, 'x')},
         30,
         false,
         {"P: " + std::string(17, 'x'), std::string(13, 'x')},
         1,
         13,
         0},
        {"masked, back at its start",
         20,
         3,
         "K: ",
         {std::string(50, 'x'), std::string(50, 'x')},
         0,
         true,
         {"K: " + std::string(17, '*'), std::string(20, '*')},
         0,
         3,
         0},
    };
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.name);
        console::Screen screen = console::make_screen(c.width, c.height);
        // The text goes on before the place is taken, because the line starts wherever this text
        // leaves the cursor.
        console::put_text(screen, c.before);
        // One place serves all showings of a case. show_line updates it when the text scrolls, and
        // needs what the last showing left there to blank old cells and to bring rows back.
        console::LineOnScreen place = console::line_at_cursor(screen);
        // With nothing shown, the checks below would only describe the prompt.
        ASSERT_FALSE(c.shown.empty());
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            // Showings before the last have the cursor at the end of the line, as after typing it;
            // the last uses the position of the case. This is how a 50-character line is first
            // scrolled up and then shown again with its cursor at the start.
            const console::LineEditor editor{c.shown[i], i + 1 == c.shown.size() ? c.pos : c.shown[i].size(), false};
            console::show_line(screen, place, editor, c.masked);
        }
        const std::vector<std::string> rows = test_support::screen_rows(screen);
        // The rows include the one below the text area, so the loop also finds anything drawn
        // there by mistake.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.height));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Rows the case doesn't list must be blank, which catches leftovers of a longer line
            // or a scroll that went wrong. Expected rows are written without trailing blanks.
            const std::string expected = i < c.rows.size() ? c.rows[i] : "";
            EXPECT_EQ(rows[i], expected) << "row " << i;
        }
        // Row and column alone cannot tell a cursor on the last cell from one past it: in a full
        // row of 80, positions 79 and 80 both give column 79, and past_end makes the difference.
        EXPECT_EQ(screen.row, c.row);
        EXPECT_EQ(screen.col, c.col);
        EXPECT_EQ(place.row, c.place_row);
        EXPECT_EQ(screen.past_end, c.past_end);
    }
}

}  // namespace
