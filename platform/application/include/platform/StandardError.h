// The standard streams the program starts with, and the one way its own
// lines reach standard error.
#pragma once

#include <cstddef>

namespace platform {

// Context: first thing in main, before any library can open a descriptor.
// Each of descriptors 0, 1 and 2 that is closed is opened on /dev/null (0 for
// reading, 1 and 2 for writing), so that nothing opened later (a display
// connection, a socket pair) takes its number and gets what is written to a
// standard stream. No-op on Windows.
void openStandardStreams();

// Context: any thread, a signal's handler too: async-signal-safe, allocates
// nothing, takes no lock. Writes one line, its newline included, to standard
// error without ever waiting for the stream: a line it cannot take now (a
// full pipe nobody reads, a closed pipe, a full disk, a stopped terminal) is
// dropped and counted, and the count is said before the next line that goes
// through. Never raises SIGPIPE; leaves the flags of the descriptor, which
// other processes may share, as they are.
void sayLine(const char* line, std::size_t size);
void sayLine(const char* line);

}  // namespace platform
