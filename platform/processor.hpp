// What the processor runs beyond the instructions every machine of the
// build's architecture has.
#pragma once

namespace platform {

// Whether AVX2 may be used: the processor has it, the kernel saves its
// registers, and the C library has not been told to leave it alone
// (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 stands in for a processor without
// it). False on a build for another architecture.
bool processor_runs_avx2();

}  // namespace platform
