// What `strace -f -o log` wrote, read back as the calls a run made in the
// order the kernel saw them begin and end. The log is the tracer's only
// view that needs nothing of the program's own memory: once a program
// has made itself not dumpable, a tracer without CAP_SYS_PTRACE sees its
// string arguments as addresses, but still every call, its descriptor and
// flags, and its result.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// One begin or end of a call. A call that another thread's line
// interrupted has its begin and end on two lines; any other has both on
// one line, the begin first.
struct TracedEvent {
    bool begins = true;
    std::string call;  // "pwrite64", "fdatasync", ...
    std::string args;  // the argument list as the log shows it, on the begin
    int fd = -1;       // the first argument when it is a number
    long result = 0;   // on the end: what the call returned
};

// The events of the log in `text`, in its order.
std::vector<TracedEvent> traced_events(const std::string& text);

}  // namespace test_support
