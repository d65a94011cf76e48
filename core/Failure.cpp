#include "Failure.h"

#include "Paths.h"
#include "SystemError.h"

void RaiseCannotOpen(const std::string& path, int errnum)
{
    throw FileFailure(FileFailure::Kind::CannotOpen,
                      "Cannot open file \"" + FullPath(path) + "\". " + SystemErrorText(errnum), path, errnum);
}

void RaiseCannotCreate(const std::string& path, int errnum)
{
    throw FileFailure(FileFailure::Kind::CannotCreate,
                      "Cannot create file \"" + FullPath(path) + "\". " + SystemErrorText(errnum), path, errnum);
}

void RaiseReadError(const std::string& path, int errnum)
{
    throw FileFailure(FileFailure::Kind::ReadError, "Stream read error", path, errnum);
}

void RaiseWriteError(const std::string& path, int errnum)
{
    throw FileFailure(FileFailure::Kind::WriteError, "Stream write error", path, errnum);
}

std::string MessageBoxText(const std::string& message)
{
    // In UTF-8 every byte of a non-ASCII character is above 0x2E, so the last byte decides.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}
