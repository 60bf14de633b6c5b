# Cross-building for another Linux with Debian's cross compilers
# (g++-TRIPLE), included by the file of each target, which sets
# SCENEINC_TRIPLE, CMAKE_SYSTEM_PROCESSOR and, where this machine cannot
# run the target's programs itself, CMAKE_CROSSCOMPILING_EMULATOR
# (qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${SCENEINC_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SCENEINC_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${SCENEINC_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is static, the tests too, so that they run with no
# loader or library of the target's installed: qemu-user then needs no -L,
# which would make it look for every absolute path a program opens in the
# target's folder first.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
