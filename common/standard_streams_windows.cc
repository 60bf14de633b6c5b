#include <windows.h>

#include <initializer_list>

#include "standard_streams.h"

namespace sceneinc {

// A standard handle that is not open in this process (a parent may pass
// any value) could be the very value that the file's handle gets, and a
// message would then land in the file.  Dropped before any file is
// opened, such a stream counts as never given.
void open_standard_streams() {
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE h = GetStdHandle(which);
    DWORD flags = 0;
    if (h != nullptr && h != INVALID_HANDLE_VALUE &&
        !GetHandleInformation(h, &flags))
      SetStdHandle(which, nullptr);
  }
}

}  // namespace sceneinc
