#include "platform/StandardError.h"

#include <cstdio>
#include <cstring>

namespace platform {

// A program of the Windows subsystem starts with no standard streams unless
// its starter gave it some; none of its lines comes from a signal's handler.
void openStandardStreams() {}

void sayLine(const char* line, std::size_t size)
{
    std::fwrite(line, 1, size, stderr);
    std::fflush(stderr);
}

void sayLine(const char* line)
{
    sayLine(line, std::strlen(line));
}

}  // namespace platform
