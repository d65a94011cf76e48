#pragma once
// A zlib stream inflated piece by piece with lookup tables that give a literal, a length or a
// distance in one step from a 64-bit bit buffer, several literals per refill, and matches
// copied a word at a time. It is at least as strict as zlib: what it takes, zlib takes, to the
// same bytes; what it refuses, zlib is asked about (its verdict is the one the user sees).
#include "PngInflate.h"

// The Adler-32 of the inflated bytes, which the stream's trailer holds: the build's fastest.
using AdlerFunction = std::uint32_t (*)(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

std::unique_ptr<Inflater> MakeTableInflater(AdlerFunction adler);
// Its state, for the memory budget.
std::size_t TableInflaterStateBytes();
