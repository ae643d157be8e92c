// The dialogue of both programs and the pass, up to the normal end.
#pragma once

#include "coder/file_pass.hpp"
#include "coder/program.hpp"
#include "console/console.hpp"

namespace coder {

// Title, output extension, key code and its echo, then the file pass; ends
// the run normally, or with a break when no answer comes.
[[noreturn]] void main_flow(console::Console& console, const ProgramTexts& texts, const PassSetup& setup);

}  // namespace coder
