#include "MemoryBudget.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// One control-group hierarchy as mounted: where, and which group of it the mount shows there.
struct Hierarchy {
    std::string MountPoint;
    std::string Root;
};

// From /proc/self/mountinfo: the cgroup v2 hierarchy (`memory` empty) or the v1 hierarchy with
// that controller; an empty mount point when there is none.
Hierarchy MountOf(const std::string& controller)
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS... - FSTYPE SOURCE SUPER-OPTIONS
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source, options;
        tail >> type >> source >> options;
        const bool match = controller.empty() ? type == "cgroup2"
                                              : type == "cgroup" && ("," + options + ",").find("," + controller + ",")
                                                                        != std::string::npos;
        if (!match)
            continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device;
        Hierarchy hierarchy;
        if (fields >> id >> parent >> device >> hierarchy.Root >> hierarchy.MountPoint)
            return hierarchy;
    }
    return {};
}

// The process's group in a hierarchy, from /proc/self/cgroup: "0::/PATH" for v2 (`controller`
// empty), "N:LIST:/PATH" with the controller in LIST for v1; empty when there is none.
std::string GroupOf(const std::string& controller)
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string list = line.substr(first + 1, second - first - 1);
        if (controller.empty() ? line.compare(0, second + 1, "0::") == 0
                               : ("," + list + ",").find("," + controller + ",") != std::string::npos)
            return line.substr(second + 1);
    }
    return {};
}

// A limit file's value: a byte count; SIZE_MAX when absent, "max" (v2) or the huge number v1
// gives for none.
std::size_t LimitIn(const std::string& file)
{
    std::ifstream in(file);
    std::string value;
    if (!(in >> value) || value.empty() || value.find_first_not_of("0123456789") != std::string::npos
        || value.size() > 18)
        return SIZE_MAX;
    const unsigned long long bytes = std::stoull(value);
    return bytes < (1ULL << 62) ? std::size_t(bytes) : SIZE_MAX;
}

// The lowest value of `file` in the process's group of that hierarchy and its ancestors: a
// parent's limit holds for its children too.
std::size_t LowestLimit(const std::string& controller, const std::string& file)
{
    const Hierarchy hierarchy = MountOf(controller);
    std::string path = GroupOf(controller);
    if (hierarchy.MountPoint.empty() || path.empty() || path[0] != '/')
        return SIZE_MAX;
    // The mount shows the group named by its root (a container's own) at its mount point.
    if (hierarchy.Root != "/") {
        if (path.compare(0, hierarchy.Root.size(), hierarchy.Root) != 0)
            return SIZE_MAX;
        path.erase(0, hierarchy.Root.size());
        if (path.empty())
            path.push_back('/');
    }
    std::size_t limit = SIZE_MAX;
    for (;;) {
        std::string limitFile = hierarchy.MountPoint;
        if (path != "/")
            limitFile += path;
        limitFile += '/';
        limitFile += file;
        limit = std::min(limit, LimitIn(limitFile));
        if (path.size() <= 1)
            break;
        path.erase(std::max<std::size_t>(path.rfind('/'), 1));
    }
    return limit;
}

} // namespace

std::size_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    const std::uint64_t bytes = std::uint64_t(pages) * std::uint64_t(pageSize);
    return bytes < SIZE_MAX ? std::size_t(bytes) : SIZE_MAX;
}

std::size_t ControlGroupMemoryLimit()
{
    return std::min(LowestLimit({}, "memory.max"), LowestLimit("memory", "memory.limit_in_bytes"));
}

AddressSpace AddressSpaceNow()
{
    AddressSpace space;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return space;
    space.Limit = limit.rlim_cur < SIZE_MAX ? std::size_t(limit.rlim_cur) : SIZE_MAX;
    // The first field of statm: the pages of address space mapped, reserved ones included.
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    if (statm >> pages)
        space.InUse = std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
    pthread_attr_t attributes;
    std::size_t stack = 8 << 20;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }
    space.ThreadStack = stack;
    static std::once_flag oneArena;
    std::call_once(oneArena, [] { mallopt(M_ARENA_MAX, 1); });
    return space;
}
