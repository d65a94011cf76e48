/*
 * Turns the argument words into a CommandLine, and holds the job number check and the help text.
 * ParseCommandLine drives it: WalkArguments sorts words into files and option words, and
 * ParseOptionWord takes an option word apart, storing results through SetFlag and SetJobs. A
 * shared index lets an option consume the word after it as its value. Errors travel back as text,
 * where an empty string means success. The -j value is stored unchecked; a caller passes it to
 * JobCount afterwards.
 */
#include "CommandLine.h"

#include <climits>

namespace {

// False means the name is no flag, which the caller records as an unknown option. "help-all" is
// accepted as a synonym of "help", though the help text doesn't list it.
bool SetFlag(const std::string& name, CommandLine& line)
{
    if (name == "help" || name == "help-all")
        line.Help = true;
    else if (name == "version")
        line.Version = true;
    else if (name == "extract")
        line.Extract = true;
    else if (name == "info")
        line.Info = true;
    else if (name == "null")
        line.Null = true;
    else
        return false;
    return true;
}

void SetJobs(const std::string& value, CommandLine& line)
{
    // A separate flag is needed because the value itself may be empty, as in "--jobs=". A later -j
    // replaces an earlier one.
    line.JobsGiven = true;
    line.JobsText = value;
}

// Each as written ("-x", "--name"); a file named like an option is the likely cause.
std::string UnknownOptionsText(const std::vector<std::string>& options)
{
    std::string text = options.size() == 1 ? "Unknown option '" + options[0] + "'" : "Unknown options: ";
    // Runs for two or more options, since a single one is already in the text: "-x" and "--foo"
    // give "Unknown options: -x, --foo". The caller passes at least one.
    for (std::size_t i = 0; options.size() > 1 && i < options.size(); ++i)
        text += (i > 0 ? ", " : "") + options[i];
    return text + ". Put '--' before the names of files that begin with '-'.";
}

// One option word, argv[i] (and the value after it, moving `i`), into `line`; unknown ones
// into `unknown`. Returns the usage error that stops the reading at once, if any.
std::string ParseOptionWord(int argc, char* const argv[], int& i, CommandLine& line, std::vector<std::string>& unknown)
{
    // WalkArguments passes on words of two or more characters that begin with '-', so arg[1]
    // exists.
    const std::string arg = argv[i];
    if (arg[1] == '-') {
        const std::size_t equals = arg.find('=');
        // For "--jobs=4" the '=' is at index 6, so four characters from index 2 give "jobs".
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (name == "jobs") {
            if (equals != std::string::npos)
                SetJobs(arg.substr(equals + 1), line);
            else if (i + 1 < argc)
                SetJobs(argv[++i], line);
            else
                return "Missing value after '--jobs'.";
        } else if (SetFlag(name, line)) {
            // The flag is already set in `line` here, so a caller must look at the returned error
            // before using the fields.
            if (equals != std::string::npos)
                return "Unexpected value after '--" + name + "'.";
        } else {
            unknown.push_back("--" + name);
        }
        return {};
    }
    // Grouped short options: "-hv"; -j takes the rest of the word ("-j4", "-j=4") or the next one.
    for (std::size_t k = 1; k < arg.size(); ++k) {
        const char c = arg[k];
        if (c == 'h') {
            line.Help = true;
        } else if (c == '0') {
            line.Null = true;
        } else if (c == 'v') {
            line.Version = true;
        } else if (c == 'j') {
            // In "-vj4", k is 2 and the value starts at 3; in "-j=4", k is 1 and the '=' moves the
            // start to 3. "-j=" gives an empty value, and a following word is taken even when it
            // begins with '-'.
            if (k + 1 < arg.size())
                SetJobs(arg.substr(arg[k + 1] == '=' ? k + 2 : k + 1), line);
            else if (i + 1 < argc)
                SetJobs(argv[++i], line);
            else
                return "Missing value after '" + arg + "'.";
            // The rest of the word was the value, so its characters must not be read as options.
            break;
        } else {
            // The rest of the word is no option either: "-x.png" is one unknown option.
            unknown.push_back(std::string("-") + c);
            break;
        }
    }
    return {};
}

} // namespace

std::string WalkArguments(int argc, char* const argv[], std::vector<std::string>& files,
                          const std::function<std::string(int& i)>& option)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The length test makes "-" and an empty word files. With optionsEnded tested first, a
        // second "--" is a file too.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
            files.push_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (std::string error = option(i); !error.empty())
            return error;
    }
    return {};
}

std::string ParseCommandLine(int argc, char* const argv[], CommandLine& line)
{
    // Unknown options are all named at the end; a missing or unexpected value stops at once.
    std::vector<std::string> unknown;
    // `i` goes by reference through both calls, so a value taken by -j is skipped by the walk and
    // doesn't land among the files.
    const std::string error = WalkArguments(argc, argv, line.Files,
                                            [&](int& i) { return ParseOptionWord(argc, argv, i, line, unknown); });
    // This error wins over unknown options gathered before it, which then go unreported.
    if (!error.empty())
        return error;
    return unknown.empty() ? std::string() : UnknownOptionsText(unknown);
}

int JobCount(const std::string& text)
{
    const char* const blanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return 0;
    // One past the last non-blank; the search can't fail, as a non-blank was found above. A blank
    // between digits, as in "4 2", stays in the range and is refused below.
    const std::size_t end = text.find_last_not_of(blanks) + 1;
    std::size_t at = first;
    if (text[at] == '+')
        ++at;
    if (at == end)
        return 0;
    long long count = 0;
    for (; at < end; ++at) {
        if (text[at] < '0' || text[at] > '9')
            return 0;
        count = count * 10 + (text[at] - '0');
        // Tested after each digit, so `count` stays far below the limit of long long however long
        // the text is. 2147483647 passes where int has 32 bits, 2147483648 gives 0.
        if (count > INT_MAX)
            return 0;
    }
    return int(count);
}

// The --render options described here are not known to ParseCommandLine: ConvertMain hands such
// runs to RenderMain before parsing. `program` must not be null, hence the caller's fallback name
// when argc is 0.
std::string HelpText(const char* program)
{
    return std::string("Usage: ") + program +
           " [options] FILE...\n"
           "Wraps each PNG FILE into the SVG document FILE_.svg (the PNG's bytes as Base64 in one image\n"
           "element, sized from the PNG header) and prints the path of each document written.\n"
           "\n"
           "Options:\n"
           "  -h, --help      Displays help on commandline options.\n"
           "  -v, --version   Displays version information.\n"
           "  --extract       Write the PNG embedded in each SVG document FILE to\n"
           "                  FILE_.png.\n"
           "  --info          Decode each PNG FILE and print its size, color type, bit\n"
           "                  depth and interlace method.\n"
           "  -j, --jobs <N>  Convert N files at a time (default: one per core).\n"
           "  -0, --null      End each line printed on standard output with a NUL byte\n"
           "                  instead of a line break, and print names as they are\n"
           "                  (for xargs -0). Without it, a name holding a control\n"
           "                  character, a double quote or a backslash is printed in\n"
           "                  double quotes with C escapes (\\n, \\t, \\\", \\\\, \\ooo).\n"
           "  --render        Draw each SVG document FILE with the web engine and write\n"
           "                  the picture to FILE_.png, or FILE_WxH.png at a size asked\n"
           "                  for; no display is needed. With --render:\n"
           "    --width <W>       Width in pixels; alone, the height follows the\n"
           "                      document's aspect ratio.\n"
           "    --height <H>      Height in pixels; with --width the picture is fitted\n"
           "                      into W x H as a web page fits an image of that size.\n"
           "    --scale <S>       The document's own size times S (not with --width or\n"
           "                      --height).\n"
           "    --background <C>  A CSS colour under the picture (default: transparent).\n"
           "    --output-dir <D>  Write the pictures into folder D.\n"
           "    --timeout <T>     Give up a document after T seconds (default: 30).\n"
           "    -j, --jobs <N>    Draw N documents at a time (default: what the cores and\n"
           "                      the memory allow).\n"
           "\n"
           "Arguments:\n"
           "  FILE            The files to convert.\n";
}
