# 32-bit Arm with hardware floating point (Raspberry Pi OS 32-bit):
# Debian's g++-arm-linux-gnueabihf, run under qemu-user.
set(SCENEINC_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
