# 32-bit x86: 32-bit size_t, pointers and, without large-file support,
# off_t.
#
# The programs run on the x86-64 kernel itself, which runs 32-bit code,
# not under qemu-i386: their file calls, the large-file ones above all,
# reach the kernel as they would on an i386 system, with no emulator to
# translate them, and they run at full speed. They are linked to find the
# target's loader and libraries where the cross toolchain keeps them, so
# they start like any other program.
set(KORV_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=/usr/${KORV_TRIPLE}/lib/ld-linux.so.2 -Wl,-rpath,/usr/${KORV_TRIPLE}/lib")
