// The standard streams of a run, made sure of before it opens any file.
// Bodies: standard_streams_posix.cc and standard_streams_windows.cc.
#ifndef SCENEINC_STANDARD_STREAMS_H_
#define SCENEINC_STANDARD_STREAMS_H_

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace sceneinc {

// Makes sure the standard streams are open, so that no file the run opens
// can take the place of one and receive its messages.  On POSIX systems a
// closed stream gets a stand-in that reads nothing and takes no writes; on
// Windows a standard handle that is not open is dropped, as if never given.
void open_standard_streams();

#ifndef _WIN32
// True when `st` is the stand-in that a closed stream got, so that naming
// it as the target (/dev/stdout) can fail with EBADF, as every other
// writer fails.
bool is_closed_stream(const struct stat& st);
#endif

}  // namespace sceneinc

#endif  // SCENEINC_STANDARD_STREAMS_H_
