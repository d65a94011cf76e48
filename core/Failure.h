#pragma once
// Every failure the user sees is a Failure carrying the exact text (UTF-8) that the window's
// failure box and quorvia-convert show; the derived types also say what failed, so callers
// can tell failures apart while those that only show the message need nothing more.
#include <stdexcept>
#include <string>

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that could not be opened, created, read or written.
class FileFailure : public Failure {
public:
    enum class Kind { CannotOpen, CannotCreate, ReadError, WriteError };

    FileFailure(Kind kind, const std::string& message, std::string path, int systemError)
        : Failure(message), kind_(kind), path_(std::move(path)), systemError_(systemError)
    {
    }

    Kind WhatFailed() const { return kind_; }
    const std::string& Path() const { return path_; } // the file as the caller named it
    int SystemError() const { return systemError_; }  // errno, 0 when the system gave none
    // A read or write that fell short for a reason the system gave: its fixed text ("Stream
    // read error") names neither the file nor that reason, which the user is then told beside it.
    bool HasUntoldCause() const
    {
        return (kind_ == Kind::ReadError || kind_ == Kind::WriteError) && systemError_ != 0;
    }

private:
    Kind kind_;
    std::string path_;
    int systemError_;
};

// Memory that is not there, or not allowed by the process's memory budget.
class OutOfMemory : public Failure {
public:
    OutOfMemory() : Failure("Out of memory") {}
};

// "Cannot open file "%s". %s" and "Cannot create file "%s". %s" for `path` and `errnum`.
[[noreturn]] void RaiseCannotOpen(const std::string& path, int errnum);
[[noreturn]] void RaiseCannotCreate(const std::string& path, int errnum);
// The same with a reason of the program's own, where no system error says it.
[[noreturn]] void RaiseCannotOpen(const std::string& path, const std::string& reason);
[[noreturn]] void RaiseCannotCreate(const std::string& path, const std::string& reason);

// The reason for a FIFO, a device or a socket where a file is needed: read at offsets or by its
// size it would look empty, and read or written as a stream it may wait for ever.
extern const char* const NotRegularFile;
// "Stream read error" and "Stream write error"; `errnum` is the cause where the system gave one.
[[noreturn]] void RaiseReadError(const std::string& path, int errnum);
[[noreturn]] void RaiseWriteError(const std::string& path, int errnum);

// The failure message box's text: a full stop is appended when the message is not
// empty and its last character's code is above that of "." (U+002E).
std::string MessageBoxText(const std::string& message);

// Runs `work`, turning the standard library's allocation failures into OutOfMemory.
template <class Work>
auto OutOfMemoryAsFailure(const Work& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    } catch (const std::length_error&) {
        throw OutOfMemory();
    }
}
