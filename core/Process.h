#pragma once
// Facts about the running process.
#include <cstddef>
#include <thread>

// Which of standard input, output and error were closed when the process started.
struct ClosedStandardStreams {
    bool Input = false;
    bool Output = false;
    bool Error = false;
};

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, and says which were.
// Call it first thing in main: a closed one would otherwise be taken by the next file opened,
// and whatever is printed would land in that file (a document being written, say).
ClosedStandardStreams ReopenClosedStandardStreams();

// The cores this process may run on (its affinity), at least 1.
int UsableCoreCount();

// Keeps `thread` off the core the calling thread runs on now, where it may run on others. A
// thread that this one wakes is otherwise often put on this very core, which it takes from the
// waker for as long as it runs: seen in a virtual machine with other cores idle. Best effort;
// left to the system on Windows.
void KeepOffThisCore(std::thread& thread);

// Whether the process runs with the rights of the superuser.
bool RunningAsRoot();

// How many files this process may hold open at once (its soft limit); SIZE_MAX where nothing
// limits it.
std::size_t OpenFileLimit();

// Makes room for `count` open files in the process's table of them, once, before a run that holds
// many open: the system grows the table as files are opened, and growing it while other threads
// run makes every thread that opens a file wait for the growth (tens of milliseconds each time).
// Call it before starting those threads. Best effort: never more than the open-file limit.
void ReserveOpenFiles(int count);
