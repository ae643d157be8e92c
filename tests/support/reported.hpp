// What a run with no terminal printed of a run-time error: its report, the
// last line of standard output and the only one, or none at all.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "support/process.hpp"
#include "support/programs.hpp"

namespace test_support {

// Exactly one report on standard output, it is the last line, and it
// carries `text` and the program's module field.
::testing::AssertionResult reported_once(const DetachedRun& run, const Program& program, std::string_view text);

// No report at all: the run ended normally.
::testing::AssertionResult no_report(const DetachedRun& run);

}  // namespace test_support
