// The floor under a wrap or an extraction: reads all of IN and writes SIZE bytes of what it read
// (again from its start where SIZE is the larger) to OUT, emptied first, through a buffer in user
// space of the size the tool's blocks have. Nothing is encoded, checked or renamed.
// Usage: bench_copy_floor IN OUT SIZE
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_copy_floor IN OUT SIZE\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (in < 0 || out < 0) {
        std::perror("bench_copy_floor");
        return 1;
    }
    long long left = std::atoll(argv[3]);
    std::vector<char> buffer(1 << 18);
    bool wrapped = false;
    while (left > 0) {
        ssize_t got = read(in, buffer.data(), buffer.size());
        if (got == 0 && !wrapped) {
            // Fewer bytes in than out: the rest once more from the start.
            wrapped = lseek(in, 0, SEEK_SET) == 0;
            continue;
        }
        if (got <= 0)
            break;
        const ssize_t n = got < left ? got : ssize_t(left);
        if (write(out, buffer.data(), std::size_t(n)) != n)
            return 1;
        left -= n;
    }
    // What is left of IN is read too: the tool reads all of its input.
    while (read(in, buffer.data(), buffer.size()) > 0) {
    }
    close(in);
    return close(out) == 0 && left == 0 ? 0 : 1;
}
