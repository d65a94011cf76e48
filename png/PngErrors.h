#pragma once
// The reader's failures and their messages, exactly as the user sees them (before the full-stop rule).
#include "Failure.h"


enum class PngError {
    InvalidSignature,
    UnexpectedEnd,
    IhdrNotFirst,
    CrcError,
    IhdrCorrupted,
    SizeExceeded,
    UnknownCompression,
    UnknownInterlace,
    UnknownColorType,
    InvalidBitDepth,
    InvalidPalette,
    UnknownCriticalChunk,
    InflateFailed,      // followed by " Description: " and zlib's code, see RaiseInflateError
    MissingImageParts,
    NoImageData,
    OutOfMemory,
};

const char* PngErrorMessage(PngError error);

// What the reader throws: the user's message, and which failure it was.
class PngFailure : public Failure {
public:
    PngFailure(PngError code, const std::string& message) : Failure(message), code_(code) {}
    PngError Code() const { return code_; }

private:
    PngError code_;
};

[[noreturn]] void RaisePngError(PngError error);

// "Could not decompress ..." with the description of zlib's return code (Z_DATA_ERROR and so on).
[[noreturn]] void RaiseInflateError(int zlibCode);
