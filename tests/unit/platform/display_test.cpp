// The frame renderer against a model terminal: what reaches the terminal,
// and that the terminal then shows the view.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "model_terminal.hpp"
#include "platform/clock.hpp"
#include "platform/display.hpp"
#include "platform/glyphs.hpp"

namespace {

const platform::GlyphTable& utf8_glyphs = platform::glyph_table(platform::CharacterSet::utf8);

// A screen model small enough to read in a test, blank but for what is put.
struct Grid {
    int width;
    int height;
    // Row by row, so the cell at row r and column c has index r * width + c, the same order as in
    // the view.
    std::vector<std::uint8_t> cells;
    int cursor_row = 0;
    int cursor_col = 0;

    Grid(int w, int h) : width(w), height(h), cells(static_cast<std::size_t>(w * h), ' ') {}

    // The text runs on by index, so a string longer than the rest of its row continues on the next
    // one. Nothing checks the range: callers must keep the text within the cells.
    void put(int row, int col, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            cells[static_cast<std::size_t>(row * width + col) + i] = static_cast<std::uint8_t>(text[i]);
        }
    }

    platform::ScreenView view() const { return {width, height, cells, cursor_row, cursor_col}; }
};

// What the model terminal must show for the grid: every cell's glyph.
void expect_shows(ModelTerminal& terminal, const Grid& grid, const platform::GlyphTable& glyphs) {
    // Compares only the area that grid and terminal share, so a terminal larger than the view can
    // be checked as well.
    for (int r = 0; r < grid.height && r < terminal.height; ++r) {
        for (int c = 0; c < grid.width && c < terminal.width; ++c) {
            const std::uint8_t cell = grid.cells[static_cast<std::size_t>(r * grid.width + c)];
            EXPECT_EQ(terminal.at(r, c), std::string(glyphs[cell]))
                << "row " << r << " col " << c << " byte " << static_cast<int>(cell);
        }
    }
    // The cursor is compared as it stands, without cutting it to the terminal, so this helper
    // suits only grids whose cursor lies inside it.
    EXPECT_EQ(terminal.row, grid.cursor_row);
    EXPECT_EQ(terminal.col, grid.cursor_col);
    EXPECT_TRUE(terminal.cursor_visible);
}

TEST(RenderFrame, FirstFrameClearsThenDrawsWhatIsNotBlank) {
    Grid grid(10, 4);
    grid.put(0, 0, "Title");
    grid.put(2, 3, "x y");
    grid.cursor_row = 1;
    grid.cursor_col = 3;
    // Descriptor -1 is enough here: render_frame returns the bytes and the test applies them to
    // the model itself.
    platform::Display display = platform::make_display(-1, 10, 4, utf8_glyphs);

    const std::string frame = platform::render_frame(display, grid.view(), 0);
    // rfind with position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(frame.rfind("\x1b[?25l\x1b[H\x1b[2J", 0), 0U) << "starts by hiding the cursor and clearing";
    // Terminal rows count from 1, so a move to row 4 would be one to grid row 3.
    EXPECT_EQ(frame.find("\x1b[4;"), std::string::npos) << "the blank bottom row is not drawn";

    ModelTerminal terminal(10, 4);
    terminal.apply(frame);
    expect_shows(terminal, grid, utf8_glyphs);
}

TEST(RenderFrame, LaterFrameSendsOnlyTheChangedCell) {
    Grid grid(10, 4);
    grid.put(0, 0, "Title");
    platform::Display display = platform::make_display(-1, 10, 4, utf8_glyphs);
    // The returned bytes are not needed, but the call is: it records what the terminal shows, and
    // the next frame is worked out against that.
    platform::render_frame(display, grid.view(), 0);

    grid.put(1, 4, "k");
    grid.cursor_row = 1;
    grid.cursor_col = 5;
    // Cell (1, 4) is addressed as 2;5, then the cursor goes to (1, 5) as 2;6. That move is sent
    // even though printing k already leaves the cursor there.
    EXPECT_EQ(platform::render_frame(display, grid.view(), 0), "\x1b[2;5Hk\x1b[2;6H\x1b[?25h");
}

TEST(RenderFrame, NothingChangedSendsNothing) {
    Grid grid(10, 4);
    grid.put(0, 0, "Title");
    platform::Display display = platform::make_display(-1, 10, 4, utf8_glyphs);
    platform::render_frame(display, grid.view(), 0);
    EXPECT_EQ(platform::render_frame(display, grid.view(), 0), "");
}

TEST(RenderFrame, CursorAndBellOnTheirOwn) {
    struct Case {
        const char* name;
        int cursor_row;
        int cursor_col;
        int beeps;
        std::string frame;
    };
    // The beep count matters only as zero or not: 9745 beeps in one frame still give a single \a,
    // placed after any cursor move.
    const std::vector<Case> cases = {
        {"cursor moved", 2, 7, 0, "\x1b[3;8H\x1b[?25h"},
        {"one beep", 0, 0, 1, "\a"},
        {"many beeps ring once a frame", 0, 0, 9745, "\a"},
        {"cursor moved and a beep", 1, 0, 1, "\x1b[2;1H\x1b[?25h\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid grid(10, 4);
        platform::Display display = platform::make_display(-1, 10, 4, utf8_glyphs);
        platform::render_frame(display, grid.view(), 0);
        grid.cursor_row = c.cursor_row;
        grid.cursor_col = c.cursor_col;
        EXPECT_EQ(platform::render_frame(display, grid.view(), c.beeps), c.frame);
    }
}

// The cursor move to a 0-based cell, as a frame sends it.
std::string move_to(int row, int col) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

TEST(RenderFrame, ChangesCostNoMoreThanAMoveToEachAndNearbyOnesLess) {
    // What a slow link carries: never more than a cursor move to each
    // changed cell and its glyph, and less when changes stand close
    // together, where redrawing the few cells between is the cheaper way.
    struct Case {
        const char* name;
        std::vector<int> changed_columns;
        bool nearby;
    };
    // For columns 2 and 6, separate moves cost 6 + 1 bytes each, and the closing cursor move and
    // show sequence add 12, so 26 in all. One move and the five cells from 2 to 6 cost 11 + 12 =
    // 23. Where nearby is false, the frame may cost as much as the separate moves, but not more.
    const std::vector<Case> cases = {
        {"adjacent", {2, 3}, true},
        {"three unchanged between", {2, 6}, true},
        {"four unchanged between", {2, 7}, false},
        {"far apart", {0, 19}, false},
        {"three runs", {0, 10, 19}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid grid(20, 3);
        grid.put(0, 0, "abcdefghijklmnopqrst");
        platform::Display display = platform::make_display(-1, 20, 3, utf8_glyphs);
        ModelTerminal terminal(20, 3);
        // The model has to receive the first frame too, since the second one sends only
        // differences from it.
        terminal.apply(platform::render_frame(display, grid.view(), 0));

        // The budget opens with what any frame with a changed cell ends in here: the move back to
        // the cursor and the sequence that shows it.
        std::size_t move_to_each = (move_to(grid.cursor_row, grid.cursor_col) + "\x1b[?25h").size();
        for (const int col : c.changed_columns) {
            grid.put(0, col, "#");
            // The extra 1 is the # itself, a single byte in UTF-8.
            move_to_each += move_to(0, col).size() + 1;
        }
        const std::string frame = platform::render_frame(display, grid.view(), 0);
        terminal.apply(frame);
        expect_shows(terminal, grid, utf8_glyphs);
        EXPECT_LE(frame.size(), move_to_each) << testing::PrintToString(frame);
        if (c.nearby) {
            EXPECT_LT(frame.size(), move_to_each) << testing::PrintToString(frame);
        }
    }
}

// Every byte as a cell: the terminal gets its glyph, never the byte.
TEST(RenderFrame, EveryByteReachesTheTerminalAsItsGlyph) {
    for (const platform::CharacterSet set : {platform::CharacterSet::utf8, platform::CharacterSet::single_byte}) {
        const bool utf8 = set == platform::CharacterSet::utf8;
        SCOPED_TRACE(utf8 ? "UTF-8" : "ASCII");
        const platform::GlyphTable& glyphs = platform::glyph_table(set);
        // Byte b lands on row b / 16 and column b % 16, so 0x41 is at row 4, col 1. The 256 bytes
        // fill 16 rows and the 17th stays blank.
        Grid grid(16, 17);
        for (int b = 0; b < 256; ++b) {
            grid.cells[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
        }
        platform::Display display = platform::make_display(-1, 16, 17, glyphs);
        ModelTerminal terminal(16, 17);
        const std::string frame = platform::render_frame(display, grid.view(), 0);
        terminal.apply(frame);
        expect_shows(terminal, grid, glyphs);
        if (!utf8) {
            // This covers the whole frame, escape sequences included: apart from ESC itself, only
            // printable ASCII may appear.
            for (const char c : frame) {
                const auto byte = static_cast<unsigned char>(c);
                EXPECT_TRUE(byte == 0x1b || (byte >= 0x20 && byte <= 0x7E)) << static_cast<int>(byte);
            }
        }

        // The same bytes arriving in a later frame, over a blank screen.
        Grid blank(16, 17);
        // A second display takes the other path, where the cells go out as changes to a known
        // screen and not after the opening clear.
        platform::Display later = platform::make_display(-1, 16, 17, glyphs);
        ModelTerminal second(16, 17);
        second.apply(platform::render_frame(later, blank.view(), 0));
        second.apply(platform::render_frame(later, grid.view(), 0));
        expect_shows(second, grid, glyphs);
    }
}

TEST(RenderFrame, ViewSmallerThanTheTerminalLeavesTheRestAlone) {
    Grid grid(6, 3);
    grid.put(0, 0, "abcdef");
    platform::Display display = platform::make_display(-1, 12, 5, utf8_glyphs);
    ModelTerminal terminal(12, 5);
    terminal.apply(platform::render_frame(display, grid.view(), 0));
    expect_shows(terminal, grid, utf8_glyphs);

    // Something else draws outside the view; later frames do not touch it.
    terminal.at(4, 10) = "!";
    // This cell is to the right of the view, on a row the next frame changes, so erasing to the
    // end of that line would wipe it out. The other mark lies below the view.
    terminal.at(1, 8) = "!";
    grid.put(1, 0, "gh");
    grid.put(2, 5, "i");
    terminal.apply(platform::render_frame(display, grid.view(), 0));
    expect_shows(terminal, grid, utf8_glyphs);
    EXPECT_EQ(terminal.at(4, 10), "!");
    EXPECT_EQ(terminal.at(1, 8), "!");
}

TEST(RenderFrame, ViewLargerThanTheTerminalIsCut) {
    Grid grid(8, 4);
    grid.put(0, 0, "abcdefgh");
    grid.put(3, 0, "bottom");
    grid.cursor_row = 3;
    grid.cursor_col = 7;
    // The terminal lacks the last three columns and the last row of the grid. The cursor at (3, 7)
    // is therefore expected at the nearest corner, (2, 4).
    platform::Display display = platform::make_display(-1, 5, 3, utf8_glyphs);
    ModelTerminal terminal(5, 3);
    terminal.apply(platform::render_frame(display, grid.view(), 0));
    EXPECT_EQ(terminal.at(0, 4), "e");
    EXPECT_EQ(terminal.row, 2);
    EXPECT_EQ(terminal.col, 4);
}

TEST(RenderFrame, InvalidateRedrawsEverything) {
    Grid grid(10, 4);
    grid.put(0, 0, "Title");
    platform::Display display = platform::make_display(-1, 10, 4, utf8_glyphs);
    platform::render_frame(display, grid.view(), 0);

    // The grid has not changed, so without this call the next frame would be empty, as in the test
    // for an unchanged view.
    platform::invalidate(display);
    ModelTerminal terminal(10, 4, "?");
    const std::string frame = platform::render_frame(display, grid.view(), 0);
    EXPECT_EQ(frame.rfind("\x1b[?25l\x1b[H\x1b[2J", 0), 0U);
    terminal.apply(frame);
    expect_shows(terminal, grid, utf8_glyphs);
}

TEST(Draw, WritesTheFrameToItsDescriptor) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // If draw wrote nothing, a blocking read would wait for ever; this way it fails at once and
    // the ASSERT on got reports it.
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    Grid grid(10, 4);
    grid.put(1, 1, "hi");

    // Rendering changes the display's record of what is shown, so the expected bytes come from a
    // separate one. Using the same display would leave draw without changes to send.
    platform::Display reference = platform::make_display(-1, 10, 4, utf8_glyphs);
    const std::string expected = platform::render_frame(reference, grid.view(), 1);

    platform::Display display = platform::make_display(ends[1], 10, 4, utf8_glyphs);
    const auto before = platform::Clock::now();
    platform::draw(display, grid.view(), 1);
    EXPECT_GE(display.last_draw, before);

    std::string written(4096, '\0');
    const ssize_t got = read(ends[0], written.data(), written.size());
    ASSERT_GT(got, 0);
    // Cuts off the unused rest of the buffer, which would otherwise take part in the comparison.
    written.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(written, expected);
    close(ends[0]);
    close(ends[1]);
}

TEST(Draw, WithoutADescriptorNothingHappens) {
    Grid grid(10, 4);
    grid.put(1, 1, "hi");
    platform::Display display = platform::make_display(-1, 10, 4, utf8_glyphs);
    platform::draw(display, grid.view(), 0);
    // This is where draw differs from render_frame, which does record its frame as shown with
    // descriptor -1.
    EXPECT_TRUE(display.shown.empty()) << "nothing was drawn, so nothing counts as shown";
    // A default time_point means that no draw has been timed yet.
    EXPECT_EQ(display.last_draw, platform::Clock::time_point{});
}

}  // namespace
