#pragma once
// The reader's failures and their messages, exactly as the user sees them (before the full-stop rule).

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

[[noreturn]] void RaisePngError(PngError error);

// "Could not decompress ..." with the description of zlib's return code (Z_DATA_ERROR and so on).
[[noreturn]] void RaiseInflateError(int zlibCode);
