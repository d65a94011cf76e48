#pragma once
// Facts about the running process.
#include <cstddef>

// The cores this process may run on (its affinity), at least 1.
int UsableCoreCount();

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
