// The dialogue of both programs and the pass, up to the normal end.
#pragma once

#include "coder/file_pass.hpp"
#include "coder/program.hpp"
#include "console/console.hpp"

namespace coder {

// Title, output extension, key code and its echo, then the file pass.
// Returns at the normal end; a break when no answer comes, like every
// failure, ends the run by unwinding.
void main_flow(console::Console& console, const ProgramTexts& texts, const PassSetup& setup);

}  // namespace coder
