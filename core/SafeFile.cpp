/*
 * Holds the system-independent half of SafeFile, resting on the platform code's Discard,
 * FlushTogether and PutInPlace.
 */
#include "SafeFile.h"
#include "Failure.h"
#include "Parallel.h"
#include "Process.h"

#include <algorithm>

const char* const IsItsOwnSource = "It is the input file itself";

void SafeFile::CheckNotSource(const FilePlace& place) const
{
    if (haveSource_ && place == source_)
        RaiseCannotCreate(path_, IsItsOwnSource);
}

SafeFile::~SafeFile()
{
    // Does nothing after a failed PutInPlace, which has already discarded the temporary.
    if (!committed_)
        Discard();
}

void SaveBytesFile(const void* bytes, std::size_t size, const std::string& path)
{
    SafeFile file(path);
    file.Write(bytes, size);
    file.Commit();
}

std::vector<std::exception_ptr> CommitTogether(const std::vector<SafeFile*>& files)
{
    std::vector<std::exception_ptr> failures = FlushTogether(files);
    ForEachInParallel(files.size(), 16, [&](std::size_t i) {
        // FlushTogether has already discarded this one.
        if (failures[i])
            return;
        try {
            files[i]->PutInPlace();
        } catch (...) {
            // Each call writes only its own slot, so no lock is needed.
            failures[i] = std::current_exception();
        }
    });
    return failures;
}

std::size_t BatchCommitLimit()
{
    // A limit of 1024 gives 256; 3 gives 0, raised to 1.
    return std::clamp<std::size_t>(OpenFileLimit() / 4, 1, 512);
}
