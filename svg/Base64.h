#pragma once
// The Base64 line layout of the wrapper document: 57 input bytes make one line of
// 76 characters followed by CR LF; a trailing partial line has no line break.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t Base64LineBytes = 57;
constexpr std::size_t Base64LineChars = 78; // 76 characters and CR LF

// Base64 (RFC 4648 alphabet), 19 groups (76 characters) a line, each full line ended by CR LF.
std::string EncodeBase64(const void* data, std::size_t size);

// Base64 decoding that refuses what EncodeBase64 cannot have produced: characters outside
// the alphabet, a misplaced "=", an incomplete last group. Throws a message saying which.
std::vector<std::uint8_t> DecodeBase64Strict(const std::string& text);

// Characters EncodeBase64 produces for `size` bytes.
constexpr std::size_t Base64EncodedSize(std::size_t size)
{
    return (size + 2) / 3 * 4 + size / Base64LineBytes * 2;
}

// Encodes `lines` whole lines (57 bytes each) into `out`; returns the end of what was written.
char* EncodeBase64Lines(const std::uint8_t* in, std::size_t lines, char* out);

// Encodes fewer than 57 bytes: complete groups, then the padded last group; no line break.
char* EncodeBase64Tail(const std::uint8_t* in, std::size_t size, char* out);
