# What the Debian cross toolchains have in common; each target's file sets
# KORV_TRIPLE and CMAKE_SYSTEM_PROCESSOR, then includes this one.
#
# Libraries, headers and packages come only from the target's tree under
# /usr/<triple>, and from the prefixes named in KORV_CROSS_PREFIX (where
# scripts/cross installs GoogleTest built for the target); programs run
# at build time come from the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KORV_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KORV_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KORV_TRIPLE} ${KORV_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
