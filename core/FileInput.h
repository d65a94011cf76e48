#pragma once
// A file opened for reading. Opening refuses a folder and never blocks (a FIFO named by mistake
// cannot hang the caller) unless the program reads pipes as files (ReadPipesAsFiles); other
// programs may go on reading the file meanwhile.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

// Where a file is, comparable within one process however it was named (links followed): an
// existing file by its device and file number; a name not taken yet by its folder's device and
// file number and the name.
struct FilePlace {
    std::uint64_t Device = 0;
    std::uint64_t File = 0;
    std::string Name; // empty for an existing file

    auto operator<=>(const FilePlace&) const = default;
};

class FileInput {
public:
    // "Cannot open file ..." when the file cannot be opened or is a folder.
    explicit FileInput(const std::string& path);
    ~FileInput();
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    const std::string& Path() const { return path_; }
    // The size at open; 0 for what is not a regular file (a FIFO, a device).
    std::uint64_t Size() const { return size_; }
    bool IsRegular() const { return regular_; }
    // The file opened, whatever name or link led to it.
    const FilePlace& Place() const { return place_; }

    // "Cannot open file ..." for what is not a regular file, for callers that read at offsets
    // or by the size: a pipe or a device would read as an empty file to them.
    void RequireRegular() const;
    // The same for callers that read the file to its end with ReadBlock, except for a named
    // pipe where the program reads pipes as files. A device is refused: /dev/zero never ends.
    void RequireFileOrPipe() const;

    // Exactly `size` bytes from `offset`; a file that ends early or fails is "Stream read error".
    void ReadAt(void* data, std::size_t size, std::uint64_t offset) const;
    // Up to `size` bytes from where the last call ended; 0 at the end of the file and on a failure.
    std::size_t ReadNext(void* data, std::size_t size);
    // The next `size` bytes of the file, fewer only at its end: of a regular file the block at
    // `offset` ("Stream read error" when it ends before its size at open), of a pipe the bytes
    // that follow those read before, up to where its writers close it.
    std::size_t ReadBlock(void* data, std::size_t size, std::uint64_t offset);

private:
    std::string path_;
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
    bool regular_ = false;
    bool pipe_ = false;
    FilePlace place_;
};

// From now on a named pipe is read as `cat` reads it: opening it waits for a program to open it
// for writing (a signal ends the wait as it ends the process), and RequireFileOrPipe accepts it.
// For the command-line tool, once, before any file is opened; the window never waits.
void ReadPipesAsFiles();
bool PipesReadAsFiles();

// Every byte of the file at `path`; "Cannot open file ...", "Out of memory", "Stream read error".
std::string ReadWholeFile(const std::string& path);
