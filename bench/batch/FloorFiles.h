#pragma once
// The file work of a batch alone, without the tool: what the batch benchmarks' floors are made of.
#include <cstddef>
#include <functional>
#include <string>

// Runs `work(thread, i)` for every i below `count` on `threads` threads.
void OnThreads(int threads, std::size_t count, const std::function<void(int thread, std::size_t i)>& work);

// The hidden temporary beside `target` that `thread` writes.
std::string FloorTemporary(const std::string& target, int thread);

// Writes `size` bytes to the new file `temporary`; with `startWriteback`, their writeback begins
// at once, as the tool's does, so a later syncfs has little left to wait for.
bool WriteTemporary(const std::string& temporary, const char* data, std::size_t size, bool startWriteback);

// Renames `temporary` over `target`, holding the earlier document open across the rename as
// quorvia-convert does; removes the temporary when that fails.
bool RenameIntoPlace(const std::string& temporary, const std::string& target);

// One syncfs of the file system that holds `folder`.
bool SyncFileSystem(const std::string& folder);
