#pragma once
// quorvia-convert's command line: GNU-style options (long ones with "=" or a separate value,
// short ones grouped, "--" ends them) read from the bytes the system gives, never converted.
#include <functional>
#include <string>
#include <vector>

struct CommandLine {
    bool Help = false;
    bool Version = false;
    bool Extract = false;
    bool Info = false;
    bool Null = false; // -0, --null
    bool JobsGiven = false;
    std::string JobsText; // the last -j value, as given
    std::vector<std::string> Files;
};

// Walks argv[1..]: files into `files` (every word after "--", and "-" alone), each option word
// to `option`, which may take the words after it by moving `i`; the first error `option`
// returns ends the walk and is returned.
std::string WalkArguments(int argc, char* const argv[], std::vector<std::string>& files,
                          const std::function<std::string(int& i)>& option);

// Fills `line` from argv[1..]; returns the usage error's text, empty when there is none.
std::string ParseCommandLine(int argc, char* const argv[], CommandLine& line);

// The -j value as a whole number like "4", " +4 " or "04"; 0 when it is none or out of range.
int JobCount(const std::string& text);

// The --help text for the program started as `program`.
std::string HelpText(const char* program);
