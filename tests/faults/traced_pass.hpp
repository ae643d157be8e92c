// A whole run of korvalt traced by strace from its start (as any user may
// trace a child of their own), to each target, on a file of a few blocks
// and on one long enough for several windows of writeback behind the
// writer: the set-up the tests of the order of a run's writes and syncs
// share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fault_runs.hpp"
#include "support/strace_log.hpp"

namespace faults {

// The calls every traced pass follows: the opens, the writes, the syncs
// and writeback, and what makes and removes the record of an in-place pass
// (an attribute of the file, or a file beside it).
inline const std::string traced_pass_calls =
    "trace=open,openat,unlinkat,write,pwrite64,writev,pwritev,pwritev2,fdatasync,fsync,sync_file_range,"
    "fsetxattr,fremovexattr";

// Runs each pass on sample bytes of `seed` (and of `seed` + 1 for an
// output there before) and expects it to succeed with its timing line and
// the right bytes; `check` gets the events of its log, its target and the
// log itself (for the failure's message).
void for_each_traced_pass(
    std::uint32_t seed, const std::function<void(const std::vector<TracedEvent>&, Target, const std::string&)>& check);

}  // namespace faults
