// A run on a console and the one place it ends: whatever end the flow
// meets is caught there, then the screen is settled and the end shown.
#pragma once

#include <functional>
#include <string_view>

#include "console/console.hpp"
#include "console/run_end.hpp"

namespace console {

using Flow = std::function<void(Console&)>;

// The flow and its end on a console made by the caller. A flow that
// returns ends normally; every RunEnd it throws, and every other
// exception (as error 7 for a lack of memory, 255 for the rest), is
// caught here once the stack has unwound. Then the screen is settled and
// the normal end's rows, the report or "*Break*" written to standard
// output, with the key wait after an error or a break when nothing is
// redirected. No start-up steps or terminal changes (tests call it
// directly). Returns the exit status.
int run_on_console(Console& console, std::string_view module_field, const Flow& flow);

// Writes the text of a fatal condition at start, outside any run, to
// standard output. Returns the exit status.
int report_fatal(std::string_view text);

}  // namespace console
