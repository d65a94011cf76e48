#include "Process.h"

#include <algorithm>
#include <sched.h>
#include <thread>
#include <unistd.h>

int UsableCoreCount()
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return std::max(1, CPU_COUNT(&cpus));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

bool RunningAsRoot()
{
    return geteuid() == 0;
}
