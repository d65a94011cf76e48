/*
 * Turns the reader's failure codes into the messages the user sees and throws them as PngFailure.
 * RaisePngError finds the text in the Messages table through PngErrorMessage; RaiseInflateError
 * does the same for InflateFailed and adds a description of zlib's code. Neither returns, so the
 * code after a failed check is not reached.
 */
#include "PngErrors.h"

#include <string>

namespace {

// Message points to a string literal, which lives as long as the program, so PngErrorMessage can
// hand out the pointer.
struct Entry {
    PngError Error;
    const char* Message;
};

// Searched by code, so the rows need not follow the enum's order, but a new PngError needs a row
// here or its message will be empty. The InflateFailed text ends in a blank because
// RaiseInflateError appends to it.
const Entry Messages[] = {
    {PngError::InvalidSignature,
     "The file being read is not a valid \"Portable Network Graphics\" image because it contains an invalid "
     "header. This file may be corrupted, try obtaining it again"},
    {PngError::UnexpectedEnd,
     "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file."},
    {PngError::IhdrNotFirst,
     "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the first)"},
    {PngError::CrcError,
     "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)"},
    {PngError::IhdrCorrupted,
     "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
     "might be corrupted"},
    {PngError::SizeExceeded,
     "This \"Portable Network Graphics\" image is not supported because either its width or height exceeds the "
     "maximum size of 65535 pixels."},
    {PngError::UnknownCompression,
     "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
     "decoded."},
    {PngError::UnknownInterlace,
     "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded."},
    {PngError::UnknownColorType,
     "This \"Portable Network Graphics\" image uses an unknown color type which could not be decoded."},
    {PngError::InvalidBitDepth,
     "The \"Portable Network Graphics\" image could not be loaded because it uses an invalid image bit depth."},
    {PngError::InvalidPalette, "The \"Portable Network Graphics\" image contains an invalid palette."},
    {PngError::UnknownCriticalChunk,
     "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded."},
    {PngError::InflateFailed,
     "Could not decompress the image because it contains invalid compressed data.\r\n Description: "},
    {PngError::MissingImageParts,
     "This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
    {PngError::NoImageData, "This \"Portable Network Graphics\" image contains no data."},
    {PngError::OutOfMemory, "Out of memory"},
};

// A code not listed adds nothing, and the message then ends after "Description: ".
const char* ZlibDescription(int code)
{
    switch (code) {
    case -1: return "file error (-1)";
    case -2: return "stream error (-2)";
    case -3: return "data error (-3)";
    case -4: return "insufficient memory (-4)";
    case -5: return "buffer error (-5)";
    case -6: return "incompatible version (-6)";
    default: return "";
    }
}

} // namespace

// A code without a row gives an empty text, not null, because a std::string is built from the
// result.
const char* PngErrorMessage(PngError error)
{
    for (const Entry& entry : Messages)
        if (entry.Error == error)
            return entry.Message;
    return "";
}

void RaisePngError(PngError error)
{
    // The code goes along with the text, so that a handler can tell failures apart without
    // comparing messages.
    throw PngFailure(error, PngErrorMessage(error));
}

void RaiseInflateError(int zlibCode)
{
    // The first part must be a std::string, as two char pointers cannot be joined with +. For -5
    // the message ends in "Description: buffer error (-5)".
    throw PngFailure(PngError::InflateFailed,
                     std::string(PngErrorMessage(PngError::InflateFailed)) + ZlibDescription(zlibCode));
}
