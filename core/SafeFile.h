#pragma once
// Replacing a file without ever leaving it half written: the bytes go to a new file in
// the same folder, which is renamed over the path only once all of them are on disk.
#include <cstddef>
#include <cstdint>
#include <string>

class SafeFile {
public:
    // Fails with "Cannot create file ..." when the path cannot be written; nothing is changed then.
    explicit SafeFile(const std::string& path);
    ~SafeFile(); // removes the temporary file unless Commit succeeded
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // "Stream write error" when fewer bytes are stored than given.
    void Write(const void* data, std::size_t size);
    // Flushes to disk and renames the temporary file over the path.
    void Commit();

private:
    std::string path_;     // as given, for messages
    std::string target_;   // what the rename replaces: the path, or the file a symbolic link names
    std::string tempPath_;
    int fd_ = -1;
    std::uint64_t stored_ = 0; // bytes written so far
    bool committed_ = false;
};

// Writes `size` bytes to `path` through a SafeFile.
void SaveBytesFile(const void* bytes, std::size_t size, const std::string& path);
