// What the kernel fault tests share beyond the programs, launchers and
// report checks of tests/support: the outputs a run may write to and their
// files laid out, and the rule for what a failed run must leave in its
// output.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/reported.hpp"
#include "support/same_bytes.hpp"
#include "support/scratch.hpp"

namespace faults {

// The fault tests use the shared launchers, scratch files and programs as
// their own.
using namespace test_support;

// The most bytes of the blocks the pass reads and writes at a time; a
// block is also no longer than one percent of the file, one chunk at least.
inline constexpr std::size_t block_bytes = PASS_BLOCK_BYTES;

// A key of three bytes, so that a block boundary that is not a multiple of
// three shows a key stream restarted at the wrong byte.
inline const std::string key = "\x5A\xC3\x01";

// Where a run writes: a new file, over a longer file there before, or
// over its input.
enum class Target { fresh, over_longer, in_place };

struct TargetCase {
    const char* name;
    Target target;
};

// Each target once.
const std::vector<TargetCase>& all_targets();

// The files of a run laid out for a target.
struct Prepared {
    std::string extension;  // the answer that picks the output (empty: in place)
    std::string before;     // the output's bytes before the run
    std::string output_name;
    std::vector<std::string> names_after;  // the directory's names after the run, sorted
};

// Writes `input` to data.txt in `dir`, and `former` to data.ENC for a
// longer output there before.
Prepared prepare(const ScratchDir& dir, Target target, const std::string& input, const std::string& former);

// The answers that pick `extension` (empty: the default, in place) and
// type `key_bytes` as hexadecimal digits.
std::string answers(std::string_view extension, std::string_view key_bytes);

// The output after a failure: the transform of the first `taken` input
// bytes, then what the output held before from that offset on.
std::string expected_output(std::string_view input, std::size_t taken, std::string_view former, bool adds);

// The exit status as a number for comparisons; -1 for a timeout, and
// 1000 + the signal for a signal.
int status_of(const DetachedRun& run);

// `command` (argv form) as an ordinary user: as root, through setpriv as
// nobody (65534), since root's own runs pass every permission; as anyone
// else, as it stands.
std::vector<std::string> as_ordinary_user(std::vector<std::string> command);

// Whether `command` (argv form, absolute program path) runs and exits 0
// with no terminal; used to skip a case when a tool or privilege is missing.
bool runs_cleanly(const std::vector<std::string>& command, const std::string& directory = "/");

}  // namespace faults
