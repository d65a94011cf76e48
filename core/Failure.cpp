/*
 * Builds the texts of file failures and throws them. Open and create failures share one helper
 * that joins the full path and a reason into the message, while read and write failures have fixed
 * texts. The exception keeps the path as the caller gave it.
 */
#include "Failure.h"

#include "Paths.h"
#include "SystemError.h"

const char* const NotRegularFile = "Not a regular file";

namespace {

[[noreturn]] void RaiseFileFailure(FileFailure::Kind kind, const std::string& path, const std::string& reason,
                                   int errnum)
{
    const char* const what = kind == FileFailure::Kind::CannotOpen ? "Cannot open file \"" : "Cannot create file \"";
    throw FileFailure(kind, what + FullPath(path) + "\". " + reason, path, errnum);
}

} // namespace

void RaiseCannotOpen(const std::string& path, int errnum)
{
    RaiseFileFailure(FileFailure::Kind::CannotOpen, path, SystemErrorText(errnum), errnum);
}

void RaiseCannotCreate(const std::string& path, int errnum)
{
    RaiseFileFailure(FileFailure::Kind::CannotCreate, path, SystemErrorText(errnum), errnum);
}

void RaiseCannotOpen(const std::string& path, const std::string& reason)
{
    // The 0 records that no system error stands behind this reason.
    RaiseFileFailure(FileFailure::Kind::CannotOpen, path, reason, 0);
}

void RaiseCannotCreate(const std::string& path, const std::string& reason)
{
    RaiseFileFailure(FileFailure::Kind::CannotCreate, path, reason, 0);
}

void RaiseReadError(const std::string& path, int errnum)
{
    throw FileFailure(FileFailure::Kind::ReadError, "Stream read error", path, errnum);
}

void RaiseWriteError(const std::string& path, int errnum)
{
    throw FileFailure(FileFailure::Kind::WriteError, "Stream write error", path, errnum);
}

// "Out of memory" gains a full stop, while a text ending in "." or ")" stays as it is. Without the
// unsigned cast, non-ASCII bytes would compare as negative where char is signed.
std::string MessageBoxText(const std::string& message)
{
    // In UTF-8 every byte of a non-ASCII character is above 0x2E, so the last byte decides.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}
