// A strace log read back as events.
#include "support/strace_log.hpp"

#include <exception>
#include <map>
#include <regex>
#include <sstream>

namespace test_support {

namespace {

// "123 " before every line of a log of -f, padded with blanks to a
// width ("4813  openat(...").
std::string without_pid(const std::string& line, std::string& pid) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || line.find_first_not_of("0123456789") != blank) return line;
    pid = line.substr(0, blank);
    const std::size_t call = line.find_first_not_of(' ', blank);
    return call == std::string::npos ? "" : line.substr(call);
}

int first_fd(const std::string& args) {
    std::smatch number;
    if (std::regex_search(args, number, std::regex("^([0-9]+)[,)]"))) return std::stoi(number[1]);
    return -1;
}

// The result after the last ") = " of a line: a number, -1 for a failure
// ("= -1 EIO (Input/output error)"). The last, since a string argument
// shown in full may hold the same text.
bool result_of(const std::string& line, long& result) {
    // Short calls are padded with blanks to a column before the " = ".
    const std::size_t at = line.rfind(" = ");
    if (at == std::string::npos) return false;
    const std::size_t close = line.find_last_not_of(' ', at);
    if (close == std::string::npos || line[close] != ')') return false;
    try {
        result = std::stol(line.substr(at + 3));
    } catch (const std::exception&) {
        return false;  // "= ?": the thread ended inside the call
    }
    return true;
}

}  // namespace

std::vector<TracedEvent> traced_events(const std::string& text) {
    std::vector<TracedEvent> events;
    // The call each thread has begun and not ended, for its "resumed" line.
    std::map<std::string, TracedEvent> pending;
    std::istringstream lines(text);
    const std::regex begun("^([a-z0-9_]+)\\((.*)");
    const std::regex resumed("^<\\.\\.\\. ([a-z0-9_]+) resumed>(.*)");
    for (std::string raw; std::getline(lines, raw);) {
        std::string pid;
        const std::string line = without_pid(raw, pid);
        std::smatch match;
        if (std::regex_search(line, match, resumed)) {
            TracedEvent end = pending[pid];
            end.begins = false;
            end.call = match[1];
            if (!result_of(line, end.result)) continue;  // the thread ended inside the call
            events.push_back(end);
            pending.erase(pid);
            continue;
        }
        if (!std::regex_search(line, match, begun)) continue;  // signals, exits
        TracedEvent begin;
        begin.call = match[1];
        begin.args = match[2];
        begin.fd = first_fd(begin.args);
        events.push_back(begin);
        TracedEvent end = begin;
        end.begins = false;
        if (line.find("<unfinished ...>") != std::string::npos) {
            pending[pid] = end;
        } else if (result_of(line, end.result)) {
            events.push_back(end);
        }
    }
    return events;
}

}  // namespace test_support
