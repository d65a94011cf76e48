#include "Printing.h"
#include "Failure.h"
#include "Paths.h"
#include "SafeFile.h"
#include "SystemError.h"

#include <algorithm>

namespace {

#ifdef _WIN32
constexpr bool BackslashSeparatesFolders = true;
#else
constexpr bool BackslashSeparatesFolders = false;
#endif

// Whether a name would break a line of output or be read wrongly back: it holds a control
// character, a double quote or a backslash (where that is no folder separator; Windows names
// cannot hold the others).
bool NeedsQuoting(const std::string& name)
{
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '"' || (c == '\\' && !BackslashSeparatesFolders);
    });
}

} // namespace

// The name with C escapes for those characters; other bytes (UTF-8 text) stay as they are.
std::string Escaped(const std::string& name)
{
    static const char Letters[] = "abtnvfr"; // for \a (7) to \r (13)
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || (c == '\\' && !BackslashSeparatesFolders)) {
            text += '\\';
            text += c;
        } else if (byte >= 7 && byte <= 13) {
            text += '\\';
            text += Letters[byte - 7];
        } else if (byte < 0x20 || byte == 0x7F) {
            const char octal[] = {'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)), char('0' + (byte & 7))};
            text.append(octal, sizeof octal);
        } else {
            text += c;
        }
    }
    return text;
}

// A name as lines of output show it: as it is, or in double quotes with C escapes where it
// needs them, as git shows such names. An empty one is "", so that a line still names it.
std::string Quoted(const std::string& name)
{
    return name.empty() || NeedsQuoting(name) ? '"' + Escaped(name) + '"' : name;
}

// The message on one line: each of its own line breaks (CR LF, LF or CR) becomes one space,
// none where a space already stands beside it.
std::string OneLine(const std::string& message)
{
    std::string line;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
            ++i;
        const bool spaceFollows = i + 1 < message.size() && message[i + 1] == ' ';
        if (!line.empty() && line.back() != ' ' && !spaceFollows)
            line += ' ';
    }
    return line;
}

// The failure box's text, on one line; where the core knows why a read or write failed, the
// file and the system's reason follow, as the box's fixed text has no room for them.
// The file names in it escaped as Quoted does, inside the message's own quotes.
std::string FailureText(const std::exception& failure)
{
    std::string message = failure.what();
    const auto* file = dynamic_cast<const FileFailure*>(&failure);
    if (file != nullptr) {
        const std::string shown = '"' + FullPath(file->Path()) + '"';
        const std::size_t at = message.find(shown);
        if (at != std::string::npos)
            message.replace(at, shown.size(), '"' + Escaped(FullPath(file->Path())) + '"');
    }
    std::string text = OneLine(MessageBoxText(message));
    if (file != nullptr && file->HasUntoldCause())
        text += " (" + Quoted(file->Path()) + ": " + SystemErrorText(file->SystemError()) + ")";
    return text;
}

void RunClaims::Claim(const SafeFile& document, const std::string& file)
{
    const auto claimed = claims_.find(document.Destination());
    if (claimed != claims_.end())
        RaiseCannotCreate(document.Path(), "Already written for \"" + Escaped(claimed->second) + "\" in this run");
    claims_.emplace(document.Destination(), file);
    claims_.emplace(document.Document(), file);
}
