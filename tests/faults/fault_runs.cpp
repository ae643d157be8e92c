// The fault suite's targets and files, and its checks of what a failed
// run reported and left.
#include "fault_runs.hpp"

#include <regex>

#include "support/report_pattern.hpp"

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
    if (target == Target::over_longer) write_file(dir / "data.ENC", former);
    switch (target) {
    case Target::fresh: return {"ENC", "", "data.ENC", {"data.ENC", "data.txt"}};
    case Target::over_longer: return {"ENC", former, "data.ENC", {"data.ENC", "data.txt"}};
    case Target::in_place: return {"", input, "data.txt", {"data.txt"}};
    }
    return {};
}

std::string answers(std::string_view extension, std::string_view key_bytes) {
    return std::string(extension) + "\n" + key_code(key_bytes) + "\n";
}

std::string expected_output(std::string_view input, std::size_t taken, std::string_view former, bool adds) {
    std::string out = transformed(input.substr(0, taken), key, adds);
    if (taken < former.size()) out += former.substr(taken);
    return out;
}

::testing::AssertionResult reported_once(const DetachedRun& run, const Program& program, std::string_view text) {
    const std::string& out = run.out;
    std::size_t count = 0;
    for (auto at = out.find(" in module "); at != std::string::npos; at = out.find(" in module ", at + 1)) ++count;
    if (count != 1) {
        return ::testing::AssertionFailure() << count << " reports in: " << out << "\nstderr: " << run.err;
    }
    const std::regex last_line("\r\n" + report_pattern(text, program.module_field) + "\r\n$");
    if (!std::regex_search(out, last_line)) {
        return ::testing::AssertionFailure() << "no \"" << text << "\" report at the end of: " << out
                                             << "\nstderr: " << run.err;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult no_report(const DetachedRun& run) {
    if (run.out.find(" in module ") == std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a report in: " << run.out;
}

int status_of(const DetachedRun& run) {
    if (!run.status) return -1;
    return run.status->exited ? run.status->code : 1000 + run.status->signal;
}

bool runs_cleanly(const std::vector<std::string>& command, const std::string& directory) {
    if (command.empty()) return false;
    return status_of(run_detached(command_launch(command, directory), "")) == 0;
}

}  // namespace faults
