// Answers, prompts and key codes that fill their rows to the last column:
// the screen and the cursor of whole runs of korvalt and korvund, at every
// question and at the end, against a model that writes every character of
// the dialogue by the screen rules and every 256-byte chunk's figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "program_runs.hpp"
#include "support/scratch.hpp"

namespace e2e {
namespace {

// The screen rules as a person would apply them by hand: a character goes
// at the cursor; after the last column the cursor stands past the end of
// the row and the next character first goes to column 1 of the next row;
// a line end from past the end goes to the next row only; the text area
// (all rows but the last) scrolls at its bottom.
class ModelScreen {
public:
    ModelScreen(int width, int height)
        : width_(width),
          height_(height),
          rows_(static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(width), ' ')) {}

    void write(std::string_view text) {
        for (const char c : text) show(c);
    }

    void write_line(std::string_view text) {
        write(text);
        line_end();
    }

    void line_end() {
        past_end_ = false;
        col_ = 0;
        if (row_ < height_ - 2) {
            ++row_;
            return;
        }
        rows_.erase(rows_.begin());
        rows_.insert(rows_.begin() + (height_ - 2), std::string(static_cast<std::size_t>(width_), ' '));
    }

    // 1-based, as the pass puts its figure on row 4.
    void set_row(int row) { row_ = row - 1; }

    std::string row(int n) const {
        std::string text = rows_[static_cast<std::size_t>(n - 1)];
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    // The visible cursor stays in the last column while past the end.
    Cursor cursor() const { return Cursor{row_ + 1, col_ + 1}; }

    std::string dump() const {
        std::ostringstream out;
        for (int n = 1; n <= height_; ++n) out << n << ": " << row(n) << "\n";
        out << "cursor " << row_ + 1 << "," << col_ + 1 << "\n";
        return out.str();
    }

    int height() const { return height_; }

private:
    void show(char c) {
        if (past_end_) line_end();
        rows_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = c;
        if (col_ == width_ - 1) {
            past_end_ = true;
        } else {
            ++col_;
        }
    }

    int width_;
    int height_;
    std::vector<std::string> rows_;
    int row_ = 0;
    int col_ = 0;
    bool past_end_ = false;
};

// What the program does with a typed line.
enum class Outcome { taken, redo, rejected };

struct Answer {
    std::string typed;
    Outcome outcome = Outcome::taken;
};

struct FullRowCase {
    std::string name;
    const Program* program;
    int width;
    int height;
    std::vector<Answer> extension;  // the last one is taken
    std::vector<Answer> key;        // the last one is taken: plain hexadecimal digits
};

void PrintTo(const FullRowCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t file_size = 1000;

std::string figure(std::size_t done) { return " " + std::to_string(done * 100 / file_size) + "%"; }

// The model of a whole run: each element is the screen while a question
// waits for its answer, and the last one the screen at the end, with
// `timing` as the run's last line.
std::vector<ModelScreen> model_run(const FullRowCase& c, const std::string& timing) {
    std::vector<ModelScreen> screens;
    ModelScreen screen(c.width, c.height);
    screen.write_line(c.program->title);
    screen.write(extension_prompt);
    for (const Answer& answer : c.extension) {
        screens.push_back(screen);
        screen.write(answer.typed);
        screen.line_end();
        if (answer.outcome == Outcome::redo) {
            // The extension is asked again with nothing before it.
            screen.line_end();
            screen.write_line("Redo from start");
        }
    }
    screen.write(c.program->key_prompt);
    for (const Answer& answer : c.key) {
        screens.push_back(screen);
        screen.write(stars(answer.typed.size()));
        screen.line_end();
        if (answer.outcome == Outcome::rejected) {
            screen.write_line("Invalid Hex Code!");
            screen.write(c.program->key_prompt);
        } else if (answer.outcome == Outcome::redo) {
            screen.line_end();
            screen.write_line("Redo from start");
            screen.write(c.program->key_prompt);
        }
    }
    screen.write_line(stars(c.key.back().typed.size() / 2));
    for (std::size_t done = 256; done < file_size + 256; done += 256) {
        screen.set_row(4);
        screen.write_line(figure(std::min(done, file_size)));
    }
    screen.write_line(timing);
    screens.push_back(screen);
    return screens;
}

bool shows(const PtyTerminal& term, const ModelScreen& model) {
    for (int n = 1; n <= model.height(); ++n) {
        if (term.row(n) != model.row(n)) return false;
    }
    return term.cursor() == model.cursor();
}

std::string both(const PtyTerminal& term, const ModelScreen& model) {
    const Cursor cursor = term.cursor();
    return "terminal:\n" + term.screen_dump() + "cursor " + std::to_string(cursor.row) + "," +
           std::to_string(cursor.col) + "\nmodel:\n" + model.dump();
}

class FullRows : public ::testing::TestWithParam<FullRowCase> {};

TEST_P(FullRows, ScreenAndCursorAsTheModelHasThem) {
    const FullRowCase& c = GetParam();
    ASSERT_FALSE(c.extension.empty());
    ASSERT_FALSE(c.key.empty());
    ScratchDir dir;
    const std::string input = sample_bytes(file_size);
    write_file(dir / "notes.txt", input);
    Launch launch = program_launch(*c.program, dir.path(), {"notes.txt"});
    launch.width = c.width;
    launch.height = c.height;
    PtyTerminal term(launch);

    // The screens before the end do not depend on the figure.
    const std::vector<ModelScreen> screens = model_run(c, timing_line(0));
    std::vector<std::string> typed;
    for (const Answer& answer : c.extension) typed.push_back(answer.typed);
    for (const Answer& answer : c.key) typed.push_back(answer.typed);
    ASSERT_EQ(screens.size(), typed.size() + 1);
    for (std::size_t i = 0; i < typed.size(); ++i) {
        SCOPED_TRACE("waiting for answer " + std::to_string(i + 1));
        ASSERT_TRUE(term.wait_until([&] { return shows(term, screens[i]); })) << both(term, screens[i]);
        term.type(typed[i] + "\r");
    }
    const auto status = term.wait_exit();
    ASSERT_TRUE(status.has_value()) << term.screen_dump();
    EXPECT_EQ(*status, exited_with(0)) << term.screen_dump();
    const ModelScreen end = model_run(c, expected_timing_line(term)).back();
    EXPECT_TRUE(shows(term, end)) << both(term, end);

    // The run did its work with the answers the model took.
    const std::string& extension = c.extension.back().typed;
    const std::string& code = c.key.back().typed;
    std::string key;
    for (std::size_t at = 0; at + 1 < code.size(); at += 2)
        key += static_cast<char>(std::stoi(code.substr(at, 2), nullptr, 16));
    const std::string output = extension.empty() ? "notes.txt" : "notes." + extension;
    EXPECT_TRUE(file_holds(read_file(dir / output), transformed(input, key, c.program->adds)));
}

std::string code_of(std::size_t key_bytes) { return key_code(sample_key(key_bytes)); }

const Answer enc{"enc"};
const Answer short_key{"0A1B"};

// The korvund key prompt is 24 characters, korvalt's 27, the extension
// prompt 30: the lengths below end their typed line in the last column.
std::vector<FullRowCase> full_row_cases() {
    return {
        {"korvund key of 28 bytes fills row 3", &korvund(), 80, 25, {enc}, {{code_of(28)}}},
        {"korvund key of 68 bytes fills row 4", &korvund(), 80, 25, {enc}, {{code_of(68)}}},
        {"korvund key of 108 bytes fills row 5", &korvund(), 80, 25, {enc}, {{code_of(108)}}},
        {"korvalt key of 80 bytes: an echo that fills its row", &korvalt(), 80, 25, {enc}, {{code_of(80)}}},
        {"korvalt extension of 50 fills row 2", &korvalt(), 80, 25, {{std::string(50, 'e')}}, {short_key}},
        {"korvund extension of 130 fills row 3", &korvund(), 80, 25, {{std::string(130, 'e')}}, {short_key}},
        {"korvalt extension of 210 fills row 4", &korvalt(), 80, 25, {{std::string(210, 'e')}}, {short_key}},
        {"korvalt rejected code of 53 fills row 3",
         &korvalt(),
         80,
         25,
         {enc},
         {{std::string(53, 'A'), Outcome::rejected}, short_key}},
        {"korvalt rejected code of 133 fills row 4",
         &korvalt(),
         80,
         25,
         {enc},
         {{std::string(133, 'A'), Outcome::rejected}, short_key}},
        {"korvalt rejected code of 213 fills row 5",
         &korvalt(),
         80,
         25,
         {enc},
         {{std::string(213, 'A'), Outcome::rejected}, short_key}},
        {"korvund code of 56 with a pair that is not hexadecimal",
         &korvund(),
         80,
         25,
         {enc},
         {{"0G" + code_of(27), Outcome::rejected}, short_key}},
        {"korvund redo after an extension that fills its row, then one filling a whole row",
         &korvund(),
         80,
         25,
         {{"a," + std::string(48, 'b'), Outcome::redo}, {std::string(80, 'c')}},
         {short_key}},
        {"korvalt redo after a key code that fills its row",
         &korvalt(),
         80,
         25,
         {enc},
         {{"0A," + std::string(50, 'B'), Outcome::redo}, short_key}},
        {"korvalt on 30 columns: the extension prompt fills its row", &korvalt(), 30, 25, {{""}}, {short_key}},
        {"korvund on 30 columns: the extension prompt fills its row", &korvund(), 30, 25, {{""}}, {short_key}},
        {"korvund on 10x6: the cursor past the end of the prompt's row", &korvund(), 10, 6, {enc}, {{"0A"}}},
        {"korvalt on 10x6: answers and key prompt fill rows at the bottom",
         &korvalt(),
         10,
         6,
         {{"abcdefghij"}},
         {{"0A1", Outcome::rejected}, {"0A1B"}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Programs, FullRows, ::testing::ValuesIn(full_row_cases()));

}  // namespace
}  // namespace e2e
