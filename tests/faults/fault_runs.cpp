#include "fault_runs.hpp"

#include <regex>

namespace faults {

const Subject& korvalt() {
    static const Subject program{"korvalt", KORVALT_PATH, "KORVALT ", true};
    return program;
}

const Subject& korvund() {
    static const Subject program{"korvund", KORVUND_PATH, "KORVUND ", false};
    return program;
}

const std::vector<const Subject*>& both_programs() {
    static const std::vector<const Subject*> programs{&korvalt(), &korvund()};
    return programs;
}

std::string transformed(std::string_view bytes, std::string_view key_bytes, bool adds) {
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int b = static_cast<unsigned char>(bytes[i]);
        const int k = static_cast<unsigned char>(key_bytes[i % key_bytes.size()]);
        out[i] = static_cast<char>(adds ? (b + k) % 256 : (b - k + 256) % 256);
    }
    return out;
}

const std::vector<TargetCase>& all_targets() {
    static const std::vector<TargetCase> targets = {
        {"to a new output", Target::fresh},
        {"over a longer output", Target::over_longer},
        {"in place", Target::in_place},
    };
    return targets;
}

Prepared prepare(const e2e::ScratchDir& dir, Target target, const std::string& input, const std::string& former) {
    e2e::write_file(dir / "data.txt", input);
    if (target == Target::over_longer) e2e::write_file(dir / "data.ENC", former);
    switch (target) {
    case Target::fresh: return {"ENC", "", "data.ENC", {"data.ENC", "data.txt"}};
    case Target::over_longer: return {"ENC", former, "data.ENC", {"data.ENC", "data.txt"}};
    case Target::in_place: return {"", input, "data.txt", {"data.txt"}};
    }
    return {};
}

std::string answers(std::string_view extension, std::string_view key_bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string code;
    for (const char c : key_bytes) {
        const auto b = static_cast<unsigned char>(c);
        code += digits[b >> 4];
        code += digits[b & 15];
    }
    return std::string(extension) + "\n" + code + "\n";
}

std::string expected_output(std::string_view input, std::size_t taken, std::string_view former, bool adds) {
    std::string out = transformed(input.substr(0, taken), key, adds);
    if (taken < former.size()) out += former.substr(taken);
    return out;
}

::testing::AssertionResult reported_once(const e2e::DetachedRun& run, const Subject& program,
                                         std::string_view text) {
    const std::string& out = run.out;
    std::size_t count = 0;
    for (auto at = out.find(" in module "); at != std::string::npos; at = out.find(" in module ", at + 1)) ++count;
    if (count != 1) {
        return ::testing::AssertionFailure() << count << " reports in: " << out << "\nstderr: " << run.err;
    }
    // The module field ends in a blank: two blanks before "at".
    const std::regex last_line("\r\n" + std::string(text) + " in module " + program.module_field +
                               " at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$");
    if (!std::regex_search(out, last_line)) {
        return ::testing::AssertionFailure() << "no \"" << text << "\" report at the end of: " << out
                                             << "\nstderr: " << run.err;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult no_report(const e2e::DetachedRun& run) {
    if (run.out.find(" in module ") == std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a report in: " << run.out;
}

e2e::Launch launch_in(const Subject& program, const std::string& directory, std::vector<std::string> args) {
    e2e::Launch launch;
    launch.program = program.path;
    launch.args = std::move(args);
    launch.working_directory = directory;
    return launch;
}

int status_of(const e2e::DetachedRun& run) {
    if (!run.status) return -1;
    return run.status->exited ? run.status->code : 1000 + run.status->signal;
}

bool runs_cleanly(const std::vector<std::string>& command, const std::string& directory) {
    if (command.empty()) return false;
    e2e::Launch launch;
    launch.program = command.front();
    launch.args.assign(command.begin() + 1, command.end());
    launch.working_directory = directory;
    return status_of(e2e::run_detached(launch, "")) == 0;
}

}  // namespace faults
