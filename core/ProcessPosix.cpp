#include "Process.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

ClosedStandardStreams ReopenClosedStandardStreams()
{
    bool closed[3] = {};
    for (int fd = 0; fd < 3; ++fd) {
        closed[fd] = fcntl(fd, F_GETFD) < 0 && errno == EBADF;
        // The lowest free descriptor is taken, and those below it are open by now: this one.
        if (closed[fd] && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            break;
    }
    return {closed[0], closed[1], closed[2]};
}

int UsableCoreCount()
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return std::max(1, CPU_COUNT(&cpus));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void KeepOffThisCore(std::thread& thread)
{
    cpu_set_t cpus;
    const int here = sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || sched_getaffinity(0, sizeof cpus, &cpus) != 0 || !CPU_ISSET(here, &cpus)
        || CPU_COUNT(&cpus) < 2)
        return;
    CPU_CLR(here, &cpus);
    pthread_setaffinity_np(thread.native_handle(), sizeof cpus, &cpus);
}

bool RunningAsRoot()
{
    return geteuid() == 0;
}

std::size_t OpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return std::size_t(limit.rlim_cur);
}

void ReserveOpenFiles(int count)
{
    count = int(std::min<std::size_t>(std::size_t(count), OpenFileLimit()));
    // A descriptor at the top of the range grows the table to hold it; the table then stays that size.
    int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, count - 1);
    if (fd < 0) {
        // Standard error is closed: any open file will do.
        const int any = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (any < 0)
            return;
        fd = fcntl(any, F_DUPFD_CLOEXEC, count - 1);
        close(any);
    }
    if (fd >= 0)
        close(fd);
}
