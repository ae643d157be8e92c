// The fault suite's targets and files, and what a failed run must leave.
#include "fault_runs.hpp"

#include <unistd.h>

namespace faults {

const std::vector<TargetCase>& all_targets() {
    static const std::vector<TargetCase> targets = {
        {"to a new output", Target::fresh},
        {"over a longer output", Target::over_longer},
        {"in place", Target::in_place},
    };
    return targets;
}

Prepared prepare(const ScratchDir& dir, Target target, const std::string& input, const std::string& former) {
    write_file(dir / "data.txt", input);
    // For a new output `former` is left unwritten, so data.ENC must not exist before the run.
    if (target == Target::over_longer) write_file(dir / "data.ENC", former);
    switch (target) {
        case Target::fresh:
            return {"ENC", "", "data.ENC", {"data.ENC", "data.txt"}};
        case Target::over_longer:
            return {"ENC", former, "data.ENC", {"data.ENC", "data.txt"}};
        case Target::in_place:
            // In place, the output's earlier bytes are the input itself, so after a failure
            // `expected_output` ends with the input's untransformed tail.
            return {"", input, "data.txt", {"data.txt"}};
    }
    return {};
}

std::string answers(std::string_view extension, std::string_view key_bytes) {
    // One line per question; an empty extension still sends its blank line, which keeps the key as
    // the second answer.
    return std::string(extension) + "\n" + key_code(key_bytes) + "\n";
}

std::string expected_output(std::string_view input, std::size_t taken, std::string_view former, bool adds) {
    std::string out = transformed(input.substr(0, taken), key, adds);
    // With 1000 bytes taken over a 5000-byte former, bytes 1000 to 4999 follow. The test also
    // keeps `substr` from throwing when `taken` is past the end, as with an empty former.
    if (taken < former.size()) out += former.substr(taken);
    return out;
}

int status_of(const DetachedRun& run) {
    if (!run.status) return -1;
    // Exit codes stop at 255, so signal 9, as 1009, cannot be mistaken for one.
    return run.status->exited ? run.status->code : 1000 + run.status->signal;
}

std::vector<std::string> as_ordinary_user(std::vector<std::string> command) {
    if (::geteuid() != 0) return command;
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    full.insert(full.end(), command.begin(), command.end());
    return full;
}

bool runs_cleanly(const std::vector<std::string>& command, const std::string& directory) {
    if (command.empty()) return false;
    // A timeout (-1) or a signal (above 1000) also counts as false.
    return status_of(run_detached(command_launch(command, directory), "")) == 0;
}

}  // namespace faults
