# IBM Z, 64-bit and big-endian: Debian's g++-s390x-linux-gnu, run under
# qemu-user.
set(SCENEINC_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
