#!/bin/sh
# The Windows programs hold no thread_local objects. MinGW's runtime keeps them in storage it
# frees when a thread ends, and may run an object's destructor after that: the heap was then
# corrupted now and then as the command-line tool's threads ended. Each variable shows in the
# program's symbols as an __emutls_v. entry (libstdc++'s own, in an anonymous namespace, aside).
# Usage: no-thread-locals.sh PROGRAM...
status=0
for program in "$@"; do
    found=$(x86_64-w64-mingw32-nm "$program" | grep ' __emutls_v\.' | grep -v '_GLOBAL__N_110get_global')
    if [ -n "$found" ]; then
        echo "$program holds thread_local variables:"
        echo "$found"
        status=1
    fi
done
exit $status
