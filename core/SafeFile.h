#pragma once
// Replacing a file without ever leaving it half written: the bytes go to a new file in
// the same folder, which is renamed over the path only once all of them are on disk.
//
// The temporary file is hidden, beside the document, named ".NAME.quorvia-XXXXXXXXXXXX.tmp",
// and locked (flock) for as long as it is being written. It never outlives its writer:
// - a failure, or destroying the SafeFile before Commit, removes it;
// - a signal from outside that ends the process (Ctrl+C, kill, a closed terminal, a CPU time
//   limit...) removes it before the process ends (see Interrupts.h);
// - a writer killed outright leaves it behind, unlocked; the next SafeFile beside it removes it.
//   A temporary whose lock is held belongs to a live writer and is never touched.
//
// A symbolic link at the path stays a link: the document is written where it points (a chain
// followed, a relative target taken from the link's folder), created there when missing.
// Where nothing was at the path when writing began, whatever another program puts there in the
// meantime is checked as it would have been at the start before it is replaced.
//
// Given the file the document is made from, a path that leads to that very file (a link to it,
// say) is refused: the document would replace what it is made of.
#include "FileInput.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

class SafeFile {
public:
    // Fails with "Cannot create file ..." when the path cannot be written or leads to `source`;
    // nothing is changed then.
    explicit SafeFile(const std::string& path, const FileInput* source = nullptr);
    ~SafeFile(); // removes the temporary file unless committed
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // "Stream write error" when fewer bytes are stored than given; the FileFailure carries the
    // path as given and the system's reason (ENOSPC on a full disk, EFBIG past the size limit).
    void Write(const void* data, std::size_t size);
    // Flushes to disk and renames the temporary file over the path: the one-file commit.
    void Commit();

    const std::string& Path() const { return path_; }
    // What the document replaces, or the free name it is created under, as found at the start:
    // two SafeFiles of one process with the same destination write the same file.
    const FilePlace& Destination() const { return destination_; }
    // The document itself, which is at the destination once committed.
    const FilePlace& Document() const { return document_; }
    // The second half of CommitTogether, for a file FlushTogether has made durable: renames it
    // into place, from any thread, beside others doing the same. On failure its temporary is
    // removed and the failure ("Cannot create file ...") thrown.
    void PutInPlace();
    // Whether the document is on a file system in memory (tmpfs, ramfs), as the last search of
    // its folder found it: putting it in place there waits for no device, only for processors.
    bool InMemory() const;

private:
    friend std::vector<std::exception_ptr> FlushTogether(const std::vector<SafeFile*>& files);
    void RenameIntoPlace();
    void Discard();
    void CheckNotSource(const FilePlace& place) const;

    std::string path_;     // as given, for messages
    std::string target_;   // what the rename replaces: the path, or the file a symbolic link names
    std::string tempPath_;
    int fd_ = -1;
    int interruptTicket_ = -1;
    std::uint64_t stored_ = 0; // bytes written so far
    bool replacing_ = false;   // the target existed when writing began (or has appeared since)
    bool committed_ = false;
    bool haveSource_ = false;
    bool startWriteback_ = true; // see Write
    FilePlace source_; // the file the document is made from
    FilePlace destination_;
    FilePlace document_;
};

// Batch commit, for a run that writes many documents: it costs one flush of each file system
// instead of one per document, and nothing else is given up:
// - no document is visible under its name before all of its bytes are on disk;
// - a document that fails keeps the earlier file at its path, and its temporary is removed.
//
// Use: create a SafeFile per document and Write all of it (from any threads, as for Commit);
// then, from one thread, CommitTogether(files) with the ones whose writing succeeded. It makes
// them all durable together (one syncfs per file system where that is as safe as fsync: ext4,
// XFS, Btrfs, F2FS, tmpfs; elsewhere, or where syncfs fails, each file's fsync, issued in
// parallel, which also tells which file failed), then renames each
// into place. The result has one entry per file, in order: nullptr when that document is in
// place, else its failure (a FileFailure: "Stream write error" when its bytes could not be
// flushed, "Cannot create file ..." when the rename failed), to rethrow or show.
// Every file given is finished by the call (committed or removed); destroy them afterwards.
//
// Each waiting SafeFile keeps its file open (its lock tells other writers it is alive), so
// commit at the latest every BatchCommitLimit() files: a run of thousands commits in groups.
std::vector<std::exception_ptr> CommitTogether(const std::vector<SafeFile*>& files);

// CommitTogether in two steps, for a caller whose own threads put the documents in place: this
// makes them all durable (the result as CommitTogether's, a file that failed finished); then
// PutInPlace on each that succeeded.
std::vector<std::exception_ptr> FlushTogether(const std::vector<SafeFile*>& files);

// How many written, uncommitted SafeFiles one process may hold at once: a share of its
// open-file limit (a quarter, leaving room for inputs and threads), at least 1, at most 512.
std::size_t BatchCommitLimit();

// The reason a document is refused whose path leads to the file it is made from.
extern const char* const IsItsOwnSource;

// Writes `size` bytes to `path` through a SafeFile.
void SaveBytesFile(const void* bytes, std::size_t size, const std::string& path);
