#pragma once
// Facts about the running process.

// The cores this process may run on (its affinity), at least 1.
int UsableCoreCount();

// Whether the process runs with the rights of the superuser.
bool RunningAsRoot();
