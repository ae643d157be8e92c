# 64-bit Arm, little-endian. The test programs run under qemu-user.
set(KORV_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
# The target's own loader runs the program, rather than qemu's -L, which
# looks up every absolute name under the target's root first: "/" would be
# /usr/${KORV_TRIPLE}, where a walk from the root finds no /dev or /tmp.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 /usr/${KORV_TRIPLE}/lib/ld-linux-aarch64.so.1 --library-path /usr/${KORV_TRIPLE}/lib)
