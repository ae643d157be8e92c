// The start-up steps and the terminal's undo around a run.
#include <new>
#include <optional>

#include "console/start_up.hpp"
#include "platform/terminal.hpp"

namespace console {
namespace {

// The terminal as start-up found it, given back when its owner goes:
// raw mode undone (when it was entered) and /dev/tty closed, also when a
// step after it fails.
class HeldTerminal {
public:
    explicit HeldTerminal(const platform::TerminalSetup& found) : setup_(found) {}
    ~HeldTerminal() {
        platform::restore_terminal();
        platform::release_terminal(setup_);
    }
    HeldTerminal(const HeldTerminal&) = delete;
    HeldTerminal& operator=(const HeldTerminal&) = delete;

    [[nodiscard]] const platform::TerminalSetup& setup() const { return setup_; }

    // Raw mode goes on the terminal the keys come from; with keys from a
    // pipe, on the terminal the screen is drawn on, so that typing there
    // does not echo into the drawing.
    void enter_raw_mode() const {
        if (setup_.input_is_terminal && platform::enter_raw_mode(setup_.input_fd)) {
            return;
        }
        if (setup_.display_fd >= 0) {
            platform::enter_raw_mode(setup_.display_fd);
        }
    }

private:
    platform::TerminalSetup setup_;
};

}  // namespace

int run_on_terminal(std::string_view module_field, const Flow& flow) {
    platform::open_closed_standard_descriptors();
    // There is no system version to check on Linux. Start-up is all or
    // nothing. The steps that allocate (the console's screen model, key
    // storage) come before the terminal is changed; one that fails for
    // lack of memory gives back what those before it took as their owners
    // go, in the reverse order, and the run ends with the fatal report, as
    // for the pass's data area (reserved by the coder before this).
    std::optional<HeldTerminal> terminal;
    std::optional<Console> console;
    try {
        terminal.emplace(platform::probe_terminal());
        console.emplace(make_console(terminal->setup()));
    } catch (const std::bad_alloc&) {
        console.reset();
        terminal.reset();
        return report_fatal("Out of memory");
    }
    platform::install_signal_handlers();
    terminal->enter_raw_mode();
    // Only a drawn screen is sent cursor sequences, at the end too.
    platform::register_display_fd(drawn_fd(*console));
    const int status = run_on_console(*console, module_field, flow);
    // Given back before /dev/tty closes and standard output is closed.
    terminal.reset();
    // Every byte for standard output is written by now; a close that
    // reports one lost fails a normal end as a write would have.
    if (!platform::close_standard_output() && status == 0) {
        return output_lost_exit_status;
    }
    return status;
}

}  // namespace console
