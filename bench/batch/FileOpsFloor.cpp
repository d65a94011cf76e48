// What the system's own file work costs in a batch wrap, with no encoding, no checks and no
// grouping: for each FILE, read it, write a document of its Base64 size to a temporary beside
// it, and rename that over FILE_.svg, holding the earlier document open across the rename as
// quorvia-convert does. A floor for `quorvia-convert -j N` on the same files: where this stops
// getting faster with more threads, the file system (not the tool) is the limit.
// With --durable, the least that makes the documents durable before they take their names, the
// floor on a disk: every temporary written (its writeback started at once), one syncfs of the
// file system, then the renames.
// Usage: bench_file_ops_floor [--durable] THREADS FILE...
#include "FloorFiles.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A 76-character line and its line break for every 57 bytes, and room for the template.
std::size_t DocumentSize(std::size_t pictureBytes)
{
    return (pictureBytes + 56) / 57 * 78 + 480;
}

// Reads `file` and writes its document to `temporary`; unless `durable`, renames it into place
// at once. The buffers grow to the largest file, as the tool's do; nothing is allocated per file.
bool WrapOne(const std::string& file, const std::string& temporary, bool durable, std::vector<char>& picture,
             std::vector<char>& document)
{
    const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (fstat(in, &st) != 0) {
        close(in);
        return false;
    }
    if (std::size_t(st.st_size) > picture.size())
        picture.resize(std::size_t(st.st_size));
    const ssize_t got = read(in, picture.data(), std::size_t(st.st_size));
    close(in);
    if (got != st.st_size)
        return false;
    const std::size_t size = DocumentSize(std::size_t(got));
    if (size > document.size())
        document.resize(size, 'Q');
    if (!WriteTemporary(temporary, document.data(), size, durable))
        return false;
    return durable || RenameIntoPlace(temporary, file + "_.svg");
}

} // namespace

int main(int argc, char* argv[])
{
    const bool durable = argc > 1 && std::string(argv[1]) == "--durable";
    if (durable) {
        --argc;
        ++argv;
    }
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: bench_file_ops_floor [--durable] THREADS FILE...\n");
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const std::vector<std::string> files(argv + 2, argv + argc);
    std::vector<std::string> temporaries(files.size());
    std::atomic<bool> failed{false};
    std::vector<std::vector<char>> pictures(static_cast<std::size_t>(threads));
    std::vector<std::vector<char>> documents(static_cast<std::size_t>(threads));
    OnThreads(threads, files.size(), [&](int thread, std::size_t i) {
        temporaries[i] = FloorTemporary(files[i] + "_.svg", thread);
        if (!WrapOne(files[i], temporaries[i], durable, pictures[std::size_t(thread)], documents[std::size_t(thread)]))
            failed = true;
    });
    if (durable) {
        if (!SyncFileSystem("."))
            failed = true;
        OnThreads(threads, files.size(), [&](int, std::size_t i) {
            if (!RenameIntoPlace(temporaries[i], files[i] + "_.svg"))
                failed = true;
        });
    }
    if (failed)
        std::fprintf(stderr, "bench_file_ops_floor: some files could not be read or written\n");
    return failed ? 1 : 0;
}
