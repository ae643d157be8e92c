// The teletype form of the screen.
//
// The bytes sent, and nothing else besides glyph strings:
//   CR LF   a line end
//   CR      back to column 1 of the current row (a rewritten line)
//   BS      one column left, used only inside the head's row
//   BEL     the beep
// A terminal that has just printed in its last column waits to wrap; what
// BS does then differs between terminals, so BS is never sent in that state.
#include "console/teletype.hpp"

#include <algorithm>

#include "console/screen.hpp"
#include "platform/io.hpp"

namespace console {
namespace {

constexpr std::string_view rub_out = "\b \b";

std::size_t row_width(const Teletype& teletype) { return static_cast<std::size_t>(std::max(teletype.width, 1)); }

void pay_owed(Teletype& teletype) {
    switch (teletype.owed) {
        case Owed::nothing:
            return;
        case Owed::line_end:
            teletype.unsent += "\r\n";
            teletype.line.clear();
            break;
        case Owed::carriage_return:
            teletype.unsent += '\r';
            break;
    }
    teletype.head = 0;
    teletype.owed = Owed::nothing;
}

// One character at the print head, over what the line showed there.
void print_cell(Teletype& teletype, std::uint8_t byte) {
    teletype.unsent += (*teletype.glyphs)[byte];
    if (teletype.head < teletype.line.size()) {
        teletype.line[teletype.head] = static_cast<char>(byte);
    } else {
        teletype.line.push_back(static_cast<char>(byte));
    }
    ++teletype.head;
}

void print_cells(Teletype& teletype, std::string_view cells) {
    for (const char c : cells) {
        print_cell(teletype, static_cast<std::uint8_t>(c));
    }
}

// A head that waits to wrap prints in column 1 of the next row.
void tab(Teletype& teletype) {
    const std::size_t width = row_width(teletype);
    const auto col = static_cast<int>(teletype.head % width);
    for (int left = tab_blanks(col, static_cast<int>(width)); left > 0; --left) {
        print_cell(teletype, blank);
    }
}

bool only_shown(char c) { return action_of(static_cast<std::uint8_t>(c)) == ByteAction::show; }

// Whether `text` holds a byte that does more than show a symbol.
bool has_acting_byte(std::string_view text) { return !std::all_of(text.begin(), text.end(), only_shown); }

// The head has just printed in a row's last column and waits to wrap.
bool waits_to_wrap(const Teletype& teletype) { return teletype.head > 0 && teletype.head % row_width(teletype) == 0; }

// The last `count` characters can be taken back with BS: all of them
// stand in the head's row. A head that waits to wrap counts as standing in
// the next row, so it never qualifies.
bool can_rub_out(const Teletype& teletype, std::size_t count) {
    const std::size_t width = row_width(teletype);
    return teletype.head - count >= teletype.head / width * width;
}

// The whole line is in one row, so CR reaches its start.
bool fits_one_row(const Teletype& teletype) { return teletype.line.size() <= row_width(teletype); }

void teletype_reprint(Teletype& teletype) {
    const std::string line = teletype.line;
    teletype.unsent += '\r';
    teletype.head = 0;
    print_cells(teletype, line);
}

void redraw_in_place(Teletype& teletype, std::string_view shown) {
    const std::size_t old_end = teletype.line.size();
    teletype.line.replace(teletype.typed_from, std::string::npos, shown);
    teletype_reprint(teletype);
    const std::size_t end = teletype.head;
    if (old_end <= end) return;
    // Blanks over what the longer line left, then back to the line's end.
    teletype.unsent.append(old_end - end, static_cast<char>(blank));
    teletype.head = old_end;
    if (!waits_to_wrap(teletype)) {
        teletype.unsent.append(old_end - end, '\b');
        teletype.head = end;
        return;
    }
    teletype_reprint(teletype);
}

// The old line stays above, as on paper; the line starts again below it.
void redraw_below(Teletype& teletype, std::string_view shown) {
    const std::string before = teletype.line.substr(0, teletype.typed_from);
    teletype.owed = Owed::line_end;
    pay_owed(teletype);
    print_cells(teletype, before);
    print_cells(teletype, shown);
}

void teletype_line_end(Teletype& teletype) {
    // After a CR owed the head is back in the line just ended; a line end
    // from there is the one that was owed before.
    if (teletype.owed == Owed::line_end) {
        pay_owed(teletype);
    }
    teletype.owed = Owed::line_end;
}

void teletype_fresh_line(Teletype& teletype) {
    if (teletype.owed != Owed::nothing || !teletype.line.empty()) {
        teletype.owed = Owed::line_end;
    }
}

// The screen rules as far as a teletype can follow them; a bell is left to
// the screen model's count, and the cursor moves have no teletype form.
void teletype_text(Teletype& teletype, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (action_of(byte)) {
            case ByteAction::show:
                pay_owed(teletype);
                print_cell(teletype, byte);
                break;
            case ByteAction::tab:
                pay_owed(teletype);
                tab(teletype);
                break;
            case ByteAction::line_end:
                teletype_line_end(teletype);
                break;
            case ByteAction::home:
            case ByteAction::clear_text:
                teletype_fresh_line(teletype);
                break;
            case ByteAction::bell:
            case ByteAction::cursor_right:
            case ByteAction::cursor_left:
            case ByteAction::cursor_up:
            case ByteAction::cursor_down:
                break;
        }
    }
}

void teletype_text_line(Teletype& teletype, std::string_view text) {
    const bool already_shown = teletype.owed == Owed::carriage_return && !has_acting_byte(text) &&
                               std::string_view(teletype.line).starts_with(text);
    if (already_shown) {
        teletype.owed = Owed::line_end;
        return;
    }
    teletype_text(teletype, text);
    teletype_line_end(teletype);
}

void teletype_rewrite_line(Teletype& teletype) {
    if (teletype.owed == Owed::line_end) {
        teletype.owed = Owed::carriage_return;
    }
}

void teletype_start_typing(Teletype& teletype) {
    pay_owed(teletype);
    // What the line showed beyond the head is left as it is; the typed
    // text is counted from the head on.
    teletype.line.resize(teletype.head);
    teletype.typed_from = teletype.head;
}

void teletype_show_typed(Teletype& teletype, std::string_view shown) {
    const std::string_view old = std::string_view(teletype.line).substr(teletype.typed_from);
    if (shown == old) {
        return;
    }
    if (shown.starts_with(old)) {
        print_cells(teletype, shown.substr(old.size()));
        return;
    }
    const std::size_t removed = old.size() - std::min(old.size(), shown.size());
    if (old.starts_with(shown) && can_rub_out(teletype, removed)) {
        for (std::size_t i = 0; i < removed; ++i) {
            teletype.unsent += rub_out;
        }
        teletype.head -= removed;
        teletype.line.resize(teletype.head);
        return;
    }
    if (fits_one_row(teletype)) {
        redraw_in_place(teletype, shown);
    } else {
        redraw_below(teletype, shown);
    }
}

}  // namespace

Teletype make_teletype(int fd, int width, const platform::GlyphTable& glyphs) {
    Teletype teletype;
    teletype.fd = fd;
    teletype.width = std::max(width, 1);
    teletype.glyphs = &glyphs;
    return teletype;
}

void mirror_change(Teletype& teletype, Change change, std::string_view text) {
    switch (change) {
        case Change::text:
            return teletype_text(teletype, text);
        case Change::text_line:
            return teletype_text_line(teletype, text);
        case Change::row_set:
            return teletype_rewrite_line(teletype);
        case Change::cleared:
            return teletype_fresh_line(teletype);
        case Change::typing_starts:
            return teletype_start_typing(teletype);
        case Change::typed:
            return teletype_show_typed(teletype, text);
        case Change::written_over:
            return teletype_reprint(teletype);
    }
}

void teletype_finish(Teletype& teletype, OpenLine open_line) {
    if (open_line == OpenLine::ended) teletype_fresh_line(teletype);
    pay_owed(teletype);
}

void send(Teletype& teletype, int beeps) {
    teletype.unsent.append(static_cast<std::size_t>(std::max(beeps, 0)), '\a');
    if (teletype.fd >= 0 && !teletype.unsent.empty()) {
        platform::write_all(teletype.fd, teletype.unsent);
    }
    teletype.unsent.clear();
}

}  // namespace console
