// The start-up steps and the terminal's undo around a run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "console/start_up.hpp"
#include "platform/terminal.hpp"

namespace console {
namespace {

// Raw mode under its undo: a run that leaves by an exception (no memory
// for the screen model, say) gives the terminal back too.
struct RawMode {
    // Raw mode goes on the terminal the keys come from; with keys from a
    // pipe, on the terminal the screen is drawn on, so that typing there
    // does not echo into the drawing.
    explicit RawMode(const platform::TerminalSetup& setup) {
        if (setup.input_is_terminal && platform::enter_raw_mode(setup.input_fd)) {
            return;
        }
        if (setup.display_fd >= 0) {
            platform::enter_raw_mode(setup.display_fd);
        }
    }
    ~RawMode() { platform::restore_terminal(); }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
};

}  // namespace

int run_on_terminal(std::string_view module_field, const Flow& flow) {
    platform::open_closed_standard_descriptors();
    // There is no system version to check on Linux.
    const platform::TerminalSetup setup = platform::probe_terminal();
    platform::install_signal_handlers();
    const RawMode raw_mode{setup};
    Console console = make_console(setup);
    // Only a drawn screen is sent cursor sequences, at the end too.
    platform::register_display_fd(drawn_fd(console));
    const int status = run_on_console(console, module_field, flow);
    // Given back before /dev/tty closes; the undo then finds nothing left.
    platform::restore_terminal();
    platform::release_terminal(setup);
    // Every byte for standard output is written by now; a close that
    // reports one lost fails a normal end as a write would have.
    if (!platform::close_standard_output() && status == 0) {
        return output_lost_exit_status;
    }
    return status;
}

}  // namespace console
