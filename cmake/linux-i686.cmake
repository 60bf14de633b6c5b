# 32-bit x86 (i386), whose programs an x86-64 kernel runs itself:
# Debian's g++-i686-linux-gnu.
set(SCENEINC_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
