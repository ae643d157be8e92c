// A small terminal for the renderer's tests: it understands exactly the
// sequences the renderer may send and fails the test on any other byte,
// so a cell's byte that slipped out raw shows up as a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Replays the bytes a renderer sends onto a grid of cells, so a test can look at the screen they
// produce. apply() splits the bytes into glyphs, bells and CSI sequences; put() stores a glyph at
// the cursor and steps right, while control_sequence() moves the cursor, clears the grid or
// switches the cursor's visibility. Cells, cursor and counts last from one apply() to the next,
// but a half-received sequence does not, so each call must hold whole sequences.
struct ModelTerminal {
    int width = 0;
    int height = 0;
    std::vector<std::string> cells;  // one glyph (UTF-8 text) per cell
    int row = 0;
    int col = 0;
    bool cursor_visible = true;
    int bells = 0;
    int cursor_moves = 0;

    // With the default fill, a cell neither cleared nor written still reads Z, which tells it from
    // one blanked with a space.
    ModelTerminal(int w, int h, const std::string& fill = "Z")
        : width(w), height(h), cells(static_cast<std::size_t>(w * h), fill) {}

    std::string& at(int r, int c) { return cells[static_cast<std::size_t>(r * width + c)]; }

    void control_sequence(const std::string& params, char final) {
        if (final == 'H') {
            ++cursor_moves;
            int r = 1;
            int c = 1;
            // No parameters means 1;1, the top left. Otherwise both numbers must parse: "5" alone
            // makes sscanf return 1 and fails the test.
            if (!params.empty() && std::sscanf(params.c_str(), "%d;%d", &r, &c) != 2) {
                ADD_FAILURE() << "cursor move with parameters '" << params << "'";
                return;
            }
            if (r < 1 || r > height || c < 1 || c > width) {
                ADD_FAILURE() << "cursor moved off the screen to " << r << ";" << c;
                return;
            }
            // The sequence counts from 1 and the grid from 0, so 3;10 becomes row 2, col 9.
            row = r - 1;
            col = c - 1;
        } else if (final == 'J' && params == "2") {
            // Clearing leaves row and col where they were.
            for (std::string& cell : cells) {
                cell = " ";
            }
        } else if ((final == 'l' || final == 'h') && params == "?25") {
            cursor_visible = final == 'h';
        } else {
            ADD_FAILURE() << "unexpected sequence CSI '" << params << "' " << final;
        }
    }

    void put(const std::string& glyph_text) {
        // Nothing wraps: after the last column col equals width, and a cursor move must come
        // before the next glyph.
        if (col >= width) {
            ADD_FAILURE() << "glyph written past the right edge on row " << row;
            return;
        }
        at(row, col) = glyph_text;
        ++col;
    }

    void apply(const std::string& bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte == 0x1b) {
                if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
                    ADD_FAILURE() << "Esc not followed by [ at " << i;
                    return;
                }
                std::size_t j = i + 2;
                // Stops at the first byte outside 0x20 to 0x3F, the final one. For Esc [2;5H at i
                // = 0, j ends at 5, the parameters are "2;5" and reading goes on at 6.
                while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) >= 0x20 &&
                       static_cast<unsigned char>(bytes[j]) <= 0x3F) {
                    ++j;
                }
                if (j >= bytes.size()) {
                    ADD_FAILURE() << "unfinished sequence at " << i;
                    return;
                }
                control_sequence(bytes.substr(i + 2, j - i - 2), bytes[j]);
                i = j + 1;
            } else if (byte == 0x07) {
                ++bells;
                ++i;
            } else if (byte >= 0x20 && byte < 0x7F) {
                put(std::string(1, bytes[i]));
                ++i;
            } else if (byte >= 0xC2 && byte <= 0xF4) {
                // The lead byte gives the length: 0xC3 means 2, 0xE2 means 3. It is held against
                // the end first, so the loop below never reads past the bytes.
                const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
                if (i + length > bytes.size()) {
                    ADD_FAILURE() << "cut UTF-8 sequence at " << i;
                    return;
                }
                for (std::size_t k = 1; k < length; ++k) {
                    if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
                        ADD_FAILURE() << "bad UTF-8 continuation at " << i + k;
                        return;
                    }
                }
                put(bytes.substr(i, length));
                i += length;
            } else {
                ADD_FAILURE() << "raw byte " << static_cast<int>(byte) << " reached the terminal at " << i;
                return;
            }
        }
    }
};
