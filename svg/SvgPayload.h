#pragma once
// Taking the embedded picture back out of a wrapper document, decoded as it is read, so that
// memory does not grow with the document.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class SafeFile;

// Judges the first decoded bytes (all of them when there are fewer than one output block);
// throws to refuse them.
using CheckDecodedHead = std::function<void(const std::uint8_t* head, std::size_t size)>;

// Writes to `outPath` the bytes that the Base64 text between "data:image/png;base64," and the
// closing quote of the document's one image element stands for; XML white space inside it
// (line breaks of any kind, spaces, tabs) is skipped. Refuses a document with no such text or
// with a second image element, and text that is not strict Base64, with the offset in the
// document. The output goes through a SafeFile, created only once `checkHead` has accepted
// the bytes: on any failure nothing is written and an earlier file at `outPath` stays.
// A path at `outPath` that leads to the document itself is refused too.
void ExtractPayloadFile(const std::string& svgPath, const std::string& outPath, const CheckDecodedHead& checkHead);

// The same picture written whole into its SafeFile but not committed, for a run that makes
// many files durable together (CommitTogether).
std::unique_ptr<SafeFile> WritePayloadFile(const std::string& svgPath, const std::string& outPath,
                                           const CheckDecodedHead& checkHead);
