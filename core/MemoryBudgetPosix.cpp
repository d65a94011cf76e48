#include "MemoryBudget.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// A small system file's whole text; empty when it cannot be read. Plain reads: the streams'
// locale set-up alone put most of a megabyte of library pages into every process.
std::string TextOf(const std::string& path)
{
    constexpr std::size_t Most = std::size_t(1) << 24; // far beyond any mount table
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    while (text.size() < Most) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    close(fd);
    return text;
}

// The words of `text`, split at spaces, tabs and line ends.
std::vector<std::string_view> WordsOf(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \t\n", at)) != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// Calls `use` with each line of `text` until it returns true.
template <typename Use>
void ForEachLine(std::string_view text, Use use)
{
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (use(text.substr(0, end)))
            return;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

bool ListHas(std::string_view list, std::string_view item)
{
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        if (list.substr(at, end - at) == item)
            return true;
        if (end == list.size())
            return false;
        at = end + 1;
    }
}

// One control-group hierarchy as mounted: where, and which group of it the mount shows there.
struct Hierarchy {
    std::string MountPoint;
    std::string Root;
};

// From the text of /proc/self/mountinfo: the cgroup v2 hierarchy (`controller` empty) or the
// v1 hierarchy with that controller; an empty mount point when there is none.
Hierarchy MountOf(std::string_view mounts, std::string_view controller)
{
    Hierarchy hierarchy;
    ForEachLine(mounts, [&](std::string_view line) {
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS... - FSTYPE SOURCE SUPER-OPTIONS
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos)
            return false;
        const std::vector<std::string_view> tail = WordsOf(line.substr(dash + 3));
        if (tail.size() < 3)
            return false;
        const bool match = controller.empty() ? tail[0] == "cgroup2" : tail[0] == "cgroup" && ListHas(tail[2], controller);
        const std::vector<std::string_view> fields = WordsOf(line.substr(0, dash));
        if (!match || fields.size() < 5)
            return false;
        hierarchy = {std::string(fields[4]), std::string(fields[3])};
        return true;
    });
    return hierarchy;
}

// The process's group in a hierarchy, from the text of /proc/self/cgroup: "0::/PATH" for v2
// (`controller` empty), "N:LIST:/PATH" with the controller in LIST for v1; empty when there is
// none.
std::string GroupOf(std::string_view groups, std::string_view controller)
{
    std::string group;
    ForEachLine(groups, [&](std::string_view line) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos)
            return false;
        const std::string_view list = line.substr(first + 1, second - first - 1);
        if (controller.empty() ? line.substr(0, second + 1) != "0::" : !ListHas(list, controller))
            return false;
        group = line.substr(second + 1);
        return true;
    });
    return group;
}

// A limit file's value: a byte count; SIZE_MAX when absent, "max" (v2) or the huge number v1
// gives for none.
std::size_t LimitIn(const std::string& file)
{
    const std::string text = TextOf(file);
    const std::vector<std::string_view> words = WordsOf(text);
    if (words.empty() || words[0].find_first_not_of("0123456789") != std::string_view::npos || words[0].size() > 18)
        return SIZE_MAX;
    const unsigned long long bytes = std::strtoull(words[0].data(), nullptr, 10);
    return bytes < (1ULL << 62) ? std::size_t(bytes) : SIZE_MAX;
}

// The lowest value of `file` in the process's group of that hierarchy and its ancestors: a
// parent's limit holds for its children too.
std::size_t LowestLimit(const Hierarchy& hierarchy, std::string path, const std::string& file)
{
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
    const std::string mounts = TextOf("/proc/self/mountinfo");
    const std::string groups = TextOf("/proc/self/cgroup");
    return std::min(LowestLimit(MountOf(mounts, {}), GroupOf(groups, {}), "memory.max"),
                    LowestLimit(MountOf(mounts, "memory"), GroupOf(groups, "memory"), "memory.limit_in_bytes"));
}

AddressSpace AddressSpaceNow()
{
    AddressSpace space;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return space;
    space.Limit = limit.rlim_cur < SIZE_MAX ? std::size_t(limit.rlim_cur) : SIZE_MAX;
    // The first field of statm: the pages of address space mapped, reserved ones included.
    const std::string statm = TextOf("/proc/self/statm");
    const unsigned long long pages = std::strtoull(statm.c_str(), nullptr, 10);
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
