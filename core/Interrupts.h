#pragma once
// Files that must not outlive an interrupted process: when a signal sent from outside ends the
// process by its default action (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU under `ulimit -t`,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT and the real-time
// signals), the files registered here are removed first, and the process then ends as that
// signal would have ended it (the same exit status). A signal the process ignores or handles
// itself when the first file is registered is left to it (a program run under nohup keeps
// ignoring SIGHUP).
//
// Safe from any thread. The table is fixed (no allocation happens in the signal handler);
// when it is full a file is simply not registered, and a killed writer's temporary is then
// left to the stale-temporary clean-up of the next write beside it.

// Remembers `path` for removal; it must stay valid and unchanged until ForgetOnInterrupt.
// Returns the ticket for ForgetOnInterrupt, or -1 when the table is full.
int RemoveOnInterrupt(const char* path);

// Stops removing the file of `ticket` (nothing happens for -1). The path may be freed after.
void ForgetOnInterrupt(int ticket);

// Marks the calling thread, for its lifetime, as between registering a path and creating the
// file there (register first, then create): a handler running in another thread waits for it to
// end before it removes the registered files, so a file created in the meantime goes too; a
// handler running in this thread removes them at once. No system call, unlike holding the
// signals back around each creation, which cost two per document in a batch.
class CreatingRegistered {
public:
    CreatingRegistered();
    ~CreatingRegistered();
    CreatingRegistered(const CreatingRegistered&) = delete;
    CreatingRegistered& operator=(const CreatingRegistered&) = delete;
};

// Makes a write past the file size limit (`ulimit -f`) fail with EFBIG instead of ending the
// process; a disposition the program set up itself is left alone. SafeFile does it before its
// first file; a program whose other output (its standard output into a file) may pass the
// limit first does it at its start.
void FailWritesPastFileSizeLimit();
