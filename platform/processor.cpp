// The processor's features, as the C library sees them where it can say:
// its view follows GLIBC_TUNABLES, so one setting masks a feature for the
// library's own routines and for ours alike.
#include "platform/processor.hpp"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
// The header is C: its functions return _Bool, which clang in strict C++
// does not know, and which its own <stdbool.h> names bool only in GNU mode.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#define KORV_BOOL_NAMED
#endif
#include <sys/platform/x86.h>
#if defined(KORV_BOOL_NAMED)
#undef _Bool
#undef KORV_BOOL_NAMED
#endif
#define KORV_LIBRARY_CPU_FEATURES 1
#endif

namespace platform {

bool processor_runs_avx2() {
#if defined(KORV_LIBRARY_CPU_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace platform
