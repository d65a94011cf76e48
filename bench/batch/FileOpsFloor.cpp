// What the system's own file work costs in a batch wrap, with no encoding, no checks and no
// grouping: for each FILE, read it, write a document of its Base64 size to a temporary beside
// it, and rename that over FILE_.svg, holding the earlier document open across the rename as
// quorvia-convert does. A floor for `quorvia-convert -j N` on the same files: where this stops
// getting faster with more threads, the file system (not the tool) is the limit.
// Usage: bench_file_ops_floor THREADS FILE...
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A 76-character line and its line break for every 57 bytes, and room for the template.
std::size_t DocumentSize(std::size_t pictureBytes)
{
    return (pictureBytes + 56) / 57 * 78 + 480;
}

// The buffers grow to the largest file, as the tool's do; nothing is allocated per file.
bool WrapOne(const std::string& file, int thread, std::vector<char>& picture, std::vector<char>& document)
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
    const std::string target = file + "_.svg";
    const std::string temporary = "." + target + "." + std::to_string(thread) + ".floor.tmp";
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return false;
    const bool written = write(out, document.data(), size) == ssize_t(size);
    const int earlier = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    const bool renamed = written && rename(temporary.c_str(), target.c_str()) == 0;
    if (!renamed)
        unlink(temporary.c_str());
    close(out);
    if (earlier >= 0)
        close(earlier);
    return renamed;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: bench_file_ops_floor THREADS FILE...\n");
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const std::vector<std::string> files(argv + 2, argv + argc);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](int thread) {
        std::vector<char> picture, document;
        for (std::size_t i = next++; i < files.size(); i = next++) {
            if (!WrapOne(files[i], thread, picture, document))
                failed = true;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work, t);
    work(0);
    for (auto& thread : pool)
        thread.join();
    if (failed)
        std::fprintf(stderr, "bench_file_ops_floor: some files could not be read or written\n");
    return failed ? 1 : 0;
}
