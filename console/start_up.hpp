// A whole run on the real terminal: the start-up steps, the run, and the
// terminal given back whatever end the run met.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/run.hpp"

namespace console {

// A whole run on the real terminal: start-up (memory for `buffer_bytes`,
// redirection flags, raw mode), the flow, and whichever end it meets; the
// terminal is given back after it. Returns the exit status.
int run_on_terminal(std::string_view module_field, std::size_t buffer_bytes, const Flow& flow);

}  // namespace console
