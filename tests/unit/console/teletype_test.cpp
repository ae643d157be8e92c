// The teletype form: the bytes each change sends to a terminal that cannot
// move its cursor.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "console/teletype.hpp"
#include "support/read_all.hpp"

namespace {

using console::Change;
using console::Teletype;

// What a step does, apart from the Change it causes: line_end is sent as ordinary text, and the
// two finish values call teletype_finish instead of mirror_change.
enum class Do { text, line_end, text_line, rewrite, fresh, start_typing, typed, reprint, finish, finish_ending };

// For a typed step, text is the whole typed line as it now stands, not the newly added characters.
// Steps that carry no text leave it empty.
struct Step {
    Do what;
    std::string text = {};
};

struct TeletypeCase {
    std::string name;
    std::vector<Step> steps;
    // The bytes of all steps together, not those of the last step alone.
    std::string sent;
    // The wrapping cases set 10, so that a few letters fill a row.
    int width = 80;
    platform::CharacterSet character_set = platform::CharacterSet::utf8;
};

// Turns one step into the matching call. State carries over in the teletype, so the steps of a
// case must be applied in order to the same object.
void apply(Teletype& teletype, const Step& step) {
    switch (step.what) {
        case Do::text:
            console::mirror_change(teletype, Change::text, step.text);
            break;
        case Do::line_end:
            console::mirror_change(teletype, Change::text, "\n");
            break;
        case Do::text_line:
            console::mirror_change(teletype, Change::text_line, step.text);
            break;
        case Do::rewrite:
            console::mirror_change(teletype, Change::row_set);
            break;
        case Do::fresh:
            console::mirror_change(teletype, Change::cleared);
            break;
        case Do::start_typing:
            console::mirror_change(teletype, Change::typing_starts);
            break;
        case Do::typed:
            console::mirror_change(teletype, Change::typed, step.text);
            break;
        case Do::reprint:
            console::mirror_change(teletype, Change::written_over);
            break;
        case Do::finish:
            // kept leaves a line with text on it open, whereas ended finishes it: "P: ab" stays as
            // it is with the first and gains \r\n with the second.
            console::teletype_finish(teletype, console::OpenLine::kept);
            break;
        case Do::finish_ending:
            console::teletype_finish(teletype, console::OpenLine::ended);
            break;
    }
}

void expect_sent(const std::vector<TeletypeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a fresh teletype, so nothing owed by one reaches the next.
        // Descriptor -1 will do because send() is not called here and the bytes stay in unsent.
        Teletype teletype = console::make_teletype(-1, c.width, platform::glyph_table(c.character_set));
        for (const Step& step : c.steps) {
            apply(teletype, step);
        }
        EXPECT_EQ(teletype.unsent, c.sent);
    }
}

Step text(std::string t) { return {Do::text, std::move(t)}; }
// A line together with its end. The end is owed and not yet sent, which is what lets a rewrite
// step go back over the line.
Step text_line(std::string t) { return {Do::text_line, std::move(t)}; }
Step typed(std::string t) { return {Do::typed, std::move(t)}; }
const Step line_end{Do::line_end};
const Step rewrite{Do::rewrite};
const Step start_typing{Do::start_typing};

// A line end is held back until something follows: "ab" and a line end give just "ab", and the
// next text sends \r\n first. A clear starts a fresh line only if the current one holds something
// and no line end is already owed.
TEST(Teletype, TextGoesOutInOrderWithLineEndsHeldUntilSomethingFollows) {
    // In the cases 10 wide, a tab after nine letters has its stop beyond the row and gives one
    // blank. After eleven letters the second row holds one, so seven blanks reach col 8. No line
    // end is sent where a row fills; the terminal wraps by itself.
    expect_sent({
        {"a line end waits for what follows", {text("ab"), line_end}, "ab"},
        {"and goes out before it", {text("ab"), line_end, text("c")}, "ab\r\nc"},
        {"two line ends leave an empty line", {text("a"), line_end, line_end, text("b")}, "a\r\n\r\nb"},
        {"LF and CR in the text are line ends", {text("a\nb\rc")}, "a\r\nb\r\nc"},
        {"a tab blanks to the next stop", {text("ab\tc")}, "ab      c"},
        {"a tab at the end of the row stops there", {text("abcdefghi\tx")}, "abcdefghi x", 10},
        {"a tab in the second row counts from its start", {text("abcdefghijk\tx")}, "abcdefghijk       x", 10},
        {"a tab right after a full row fills the next row to its stop",
         {text("abcdefghij\tx")},
         "abcdefghij        x",
         10},
        {"form feed and home start a fresh line", {text("ab\fcd\vef")}, "ab\r\ncd\r\nef"},
        {"clearing an empty line sends nothing", {{Do::fresh}, text("T")}, "T"},
        {"clearing after a line end adds no second one", {text_line("a"), {Do::fresh}, text("b")}, "a\r\nb"},
        {"cursor moves are dropped, the bell left to the screen's count", {text("a\x1c\x1d\x1e\x1f\ab")}, "ab"},
        {"glyphs in UTF-8", {text("\x01\xb3\x82")}, "☺│é"},
        {"ASCII stand-ins without UTF-8", {text("A\xb3")}, "A|", 80, platform::CharacterSet::single_byte},
    });
}

// A rewrite replaces the owed line end with an owed CR, so the next text prints over the same
// line. Text that the line already shows at that place sends nothing, not even the CR.
TEST(Teletype, EachFigureGoesOverTheLineJustEnded) {
    // In the longer echo case the terminal shows " 5%***" after the first figure, as only three of
    // the six stars are covered. The second " 5%" matches the start of that line and so adds no
    // bytes.
    expect_sent({
        {"the first figure over the key echo, the next over it, then the timing line",
         {text_line("**"), rewrite, text_line(" 25%"), rewrite, text_line(" 51%"), text_line("It took 0 seconds.")},
         "**\r 25%\r 51%\r\nIt took 0 seconds."},
        {"a figure the line already shows sends nothing",
         {text_line(" 25%"), rewrite, text_line(" 25%"), rewrite, text_line(" 51%")},
         " 25%\r 51%"},
        {"the end of a longer echo stays after the figure, as on the screen",
         {text_line("******"), rewrite, text_line(" 5%"), rewrite, text_line(" 5%")},
         "******\r 5%"},
        {"a line not yet ended is not gone back over", {text("ab"), rewrite, text("c")}, "abc"},
        {"a line end right after going back is the one owed before",
         {text_line("ab"), rewrite, line_end, text("c")},
         "ab\r\nc"},
    });
}

TEST(Teletype, TheTypedLineIsEchoedAtTheEndOfTheText) {
    // The prompt takes three columns, so on a row of 10 the first seven typed letters fit and the
    // eighth starts the second row.
    const Step prompt = text("P: ");
    // Each letter taken off the end costs "\b \b". From "abc" to "ac" the line is printed again,
    // one blank covers the old c and one \b steps back. From "abcdefg" to "abcdef" that blank
    // lands in the last column, where BS is not used, so a CR and the whole line follow. Ten
    // letters reach the second row; cutting them to six would mean going up a row, which this
    // terminal cannot do, so the line is printed anew below.
    expect_sent({
        {"what is owed goes out before typing starts",
         {text_line("Redo from start"), start_typing, typed("x")},
         "Redo from start\r\nx"},
        {"characters added at the end are printed", {prompt, start_typing, typed("a"), typed("ab")}, "P: ab"},
        {"no change sends nothing", {prompt, start_typing, typed("ab"), typed("ab")}, "P: ab"},
        {"characters taken off the end are rubbed out",
         {prompt, start_typing, typed("abc"), typed("a")},
         "P: abc\b \b\b \b"},
        {"an erased line is rubbed out", {prompt, start_typing, typed("abc"), typed("")}, "P: abc\b \b\b \b\b \b"},
        {"a change inside the line: the line again after a CR",
         {prompt, start_typing, typed("abc"), typed("aXc")},
         "P: abc\rP: aXc"},
        {"a line that got shorter inside: blanks over its old end, then back",
         {prompt, start_typing, typed("abc"), typed("ac")},
         "P: abc\rP: ac \b"},
        {"blanks that fill the row: back to the end with a second CR",
         {prompt, start_typing, typed("abcdefg"), typed("abcdeg")},
         "P: abcdefg\rP: abcdeg \rP: abcdeg",
         10},
        {"no BS after the last column: the line is redrawn",
         {prompt, start_typing, typed("abcdefg"), typed("abcdef")},
         "P: abcdefg\rP: abcdef \rP: abcdef",
         10},
        {"rubbed out inside the second row",
         {prompt, start_typing, typed("abcdefghij"), typed("abcdefghi")},
         "P: abcdefghij\b \b",
         10},
        {"rubbing out back into the first row: the line again below",
         {prompt, start_typing, typed("abcdefghij"), typed("abcdef")},
         "P: abcdefghij\r\nP: abcdef",
         10},
        {"a change in a line of two rows: the line again below",
         {prompt, start_typing, typed("abcdefghij"), typed("Xbcdefghij")},
         "P: abcdefghij\r\nP: Xbcdefghij",
         10},
        {"typing over a line gone back to leaves the rest of it as it was",
         {text_line("abcdef"), rewrite, start_typing, typed("x"), typed("xy")},
         "abcdef\rxy"},
        {"a continue shows the line again from its start",
         {prompt, start_typing, typed("ab"), {Do::reprint}},
         "P: ab\rP: ab"},
    });
}

// Both ways of finishing pay what is owed. After a rewrite, kept sends just the CR and ended sends
// \r\n; an empty line with nothing owed gets no line end from ended.
TEST(Teletype, SettlingPaysWhatIsOwedAndEndsTheLineWhenNothingFollows) {
    expect_sent({
        {"the owed line end before the report", {text_line("It took"), {Do::finish}}, "It took\r\n"},
        {"the owed CR before the report", {text_line("**"), rewrite, {Do::finish}}, "**\r"},
        {"a line being typed stays open for the report", {text("P: ab"), {Do::finish}}, "P: ab"},
        {"at the end a line being typed is ended", {text("P: ab"), {Do::finish_ending}}, "P: ab\r\n"},
        {"at the end after going back the line is ended", {text_line("**"), rewrite, {Do::finish_ending}}, "**\r\n"},
        {"an empty line at the end stays", {{Do::finish_ending}}, ""},
    });
}

TEST(Teletype, SendWritesWhatIsUnsentAndTheBellsAfterIt) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Teletype teletype = console::make_teletype(fds[1], 80, platform::glyph_table(platform::CharacterSet::utf8));
    console::mirror_change(teletype, Change::text, "ab");
    // The two bells are passed as a count and must come out after the text. The few bytes fit in
    // the pipe, so no reader has to run meanwhile.
    console::send(teletype, 2);
    // With nothing new to send, this must add no bytes; if the first send had left its text in
    // unsent, "ab" would arrive twice.
    console::send(teletype, 0);
    EXPECT_EQ(teletype.unsent, "");
    // The read below goes on to the end of the pipe, which comes only once the write end is
    // closed.
    close(fds[1]);
    const std::string got = test_support::read_all(fds[0]);
    close(fds[0]);
    EXPECT_EQ(got, "ab\a\a");
}

}  // namespace
