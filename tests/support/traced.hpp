// A program run under strace, which holds up, fails or stops the calls it
// makes on one file: a slow disk, a faulty one, a run caught half-way.
// -P limits the injection to the calls on that file, so the loader's own
// reads and opens are not counted.
#pragma once

#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/programs.hpp"

namespace test_support {

inline const std::string strace_path = "/usr/bin/strace";

// strace is installed and may trace a child here (containers often refuse
// ptrace), and may follow its files once it is not dumpable (which takes
// CAP_SYS_PTRACE).
bool ptrace_allowed();

// Why a test that needs strace skips when ptrace_allowed says no: the
// first of its conditions that fails here.
std::string no_ptrace();

// strace is installed and may start and trace a child of its own here, as
// any user may where ptrace is permitted. Without -P, a trace needs no
// look into the program's files (traced_everywhere).
bool strace_allowed();

// Why a test that needs strace_allowed skips.
std::string no_strace();

// `program` started in `directory` on `args` under `strace -f -qq` with
// `options` ("-o", log, "-e", "trace=...", "-e", "inject=..."): every call
// is traced or held, whatever file it works on, so an ordinary user can
// trace the run from its start to its end.
Launch traced_everywhere(const Program& program, const std::string& directory, const std::vector<std::string>& options,
                         std::vector<std::string> args);

// `program` started in `directory` on `args` under strace, with
// `injection` ("pread64:delay_enter=2000000", "write:error=EIO:when=3", ...;
// the system call is the part before the first colon) on the calls it
// makes on `traced_path`.
Launch traced_launch(const Program& program, const std::string& directory, const std::string& traced_path,
                     const std::string& injection, std::vector<std::string> args);

}  // namespace test_support
