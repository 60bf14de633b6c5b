# 64-bit Arm (Raspberry Pi OS 64-bit, Arm servers): Debian's
# g++-aarch64-linux-gnu, run under qemu-user.
set(SCENEINC_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
