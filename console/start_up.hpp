// A whole run on the real terminal: the start-up steps, the run, and the
// terminal given back whatever end the run met.
#pragma once

#include <string_view>

#include "console/run.hpp"

namespace console {

// Start-up takes the redirection flags and enters raw mode. Returns the
// exit status.
int run_on_terminal(std::string_view module_field, const Flow& flow);

}  // namespace console
