// Preloaded into the program, it makes the C library report the processor
// count named in KAV_PROCESSORS, so that a check can show the program a
// machine of 1, 2 or 8 processors on any machine.
#include <cstdlib>

#include <unistd.h>

namespace {

int Processors()
{
    const char *Wanted = std::getenv("KAV_PROCESSORS");
    if (Wanted && *Wanted)
        return std::atoi(Wanted);
    // The C library's own count, which does not come back through here.
    return int(sysconf(_SC_NPROCESSORS_ONLN));
}

} // namespace

extern "C" {
int get_nprocs()
{
    return Processors();
}

int get_nprocs_conf()
{
    return Processors();
}
}
