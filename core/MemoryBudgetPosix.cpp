#include "MemoryBudget.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Where the cgroup v2 hierarchy is mounted, from /proc/self/mountinfo; empty when it is not.
std::string ControlGroupMount()
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS... - FSTYPE SOURCE OPTIONS
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint)
            return mountPoint;
    }
    return {};
}

// The process's cgroup v2 path ("0::/PATH" in /proc/self/cgroup); empty when there is none.
std::string ControlGroupPath()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line))
        if (line.rfind("0::", 0) == 0)
            return line.substr(3);
    return {};
}

// A memory.max file's value: "max" or a byte count; SIZE_MAX when absent or unlimited.
std::size_t MemoryMax(const std::string& folder)
{
    std::ifstream file(folder + "/memory.max");
    std::string value;
    if (!(file >> value) || value == "max" || value.find_first_not_of("0123456789") != std::string::npos)
        return SIZE_MAX;
    const unsigned long long bytes = std::stoull(value);
    return bytes < SIZE_MAX ? std::size_t(bytes) : SIZE_MAX;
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
    const std::string mount = ControlGroupMount();
    std::string path = ControlGroupPath();
    if (mount.empty() || path.empty() || path[0] != '/')
        return SIZE_MAX;
    // A parent's limit holds for its children too.
    std::size_t limit = SIZE_MAX;
    for (;;) {
        limit = std::min(limit, MemoryMax(mount + path));
        if (path.size() <= 1)
            break;
        path.erase(std::max<std::size_t>(path.rfind('/'), 1));
    }
    return limit;
}
