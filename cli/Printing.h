#pragma once
// What the tool's modes print and refuse alike, the wrapping in the tool and the drawing in its
// render program: names as lines of output show them, a failure on one line, and which file of
// a run has taken a destination.
#include "FileInput.h"

#include <exception>
#include <map>
#include <string>

class SafeFile;

// The name with C escapes for control characters, double quotes and backslashes (where those
// separate no folders); other bytes (UTF-8 text) stay as they are.
std::string Escaped(const std::string& name);
// A name as lines of output show it: as it is, or in double quotes with C escapes where it
// needs them, as git shows such names; an empty one as "".
std::string Quoted(const std::string& name);
// The message on one line: each of its own line breaks becomes one space.
std::string OneLine(const std::string& message);
// A failure as the tool's error lines give it after "FILE: ": the failure box's text on one
// line, and where the system told why a read or write failed, the file and that reason.
std::string FailureText(const std::exception& failure);

// The destinations and documents of a run's files so far, with the file each is made from.
class RunClaims {
public:
    // Takes `document`'s destination for `file`; "Cannot create file ..." naming the earlier
    // file when the destination leads to what an earlier file of the run writes or wrote.
    void Claim(const SafeFile& document, const std::string& file);

private:
    std::map<FilePlace, std::string> claims_;
};
