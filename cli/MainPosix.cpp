#include "ConvertMain.h"
#include "Interrupts.h"

#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A batch's threads each keep their read and write buffers (some hundred KB) for the whole run.
// glibc would map such blocks one by one and give back heap space as soon as it is free; each
// unmapping in a process whose threads run on many cores interrupts those cores to flush their
// address translations. Taken from the heap and kept, they cost that once: measured on 2000
// files of 200 KB on tmpfs at -j 4 and 5, 4-5 % of the run. Blocks of 32 MiB and more (whole
// decoded pictures) are still mapped and given back on their own.
void KeepThreadBuffers()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    KeepThreadBuffers();
    const ClosedStandardStreams closed = ReopenClosedStandardStreams();
    // A reader that stops early (`| head`) must not end a run halfway, with documents not
    // written and a batch's temporaries left behind: the writes of the list fail instead,
    // every document is still written, and the run ends in failure for the lost list.
    std::signal(SIGPIPE, SIG_IGN);
    // So does a list that passes a file size limit (`ulimit -f`), also where no document is written.
    FailWritesPastFileSizeLimit();
    return ConvertMain(argc, argv, closed);
}
