// Preloaded into a test's helper program: every flock fails with ENOLCK, as on a file system
// that refuses such locks.
#include <cerrno>

extern "C" int flock(int /*fd*/, int /*operation*/)
{
    errno = ENOLCK;
    return -1;
}
