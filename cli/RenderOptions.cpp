/*
 * Turns the arguments of a render call into a RenderLine and names the pictures that come of it.
 * ParseRenderLine gives the argument walk a callback to ParseOption, which sets flags itself and
 * sends values on to SetValue. Errors travel back as text, an empty string meaning success, and
 * rules that span several options are checked after the walk. RenderOutputPath works from the
 * filled RenderLine and the size its caller passes.
 */
#include "RenderOptions.h"
#include "CommandLine.h"

#include <charconv>
#include <cmath>

namespace {

// A positive decimal number such as "2", "0.5" or "1e1", in any locale; 0 when it is none.
double PositiveNumber(const std::string& text)
{
    double value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan", and a NaN is not caught by value <= 0, so isfinite is
    // needed. "2x" stops before the end and is refused.
    if (error != std::errc() || stop != end || !std::isfinite(value) || value <= 0)
        return 0;
    return value;
}

// Options that take a value; the value is checked where it is stored.
std::string SetValue(const std::string& name, const std::string& value, RenderLine& line)
{
    if (name == "width" || name == "height") {
        const int side = JobCount(value);
        if (side < 1 || side > MaxRenderSide)
            return "--" + name + " needs a whole number of pixels from 1 to " + std::to_string(MaxRenderSide)
                 + ", not \"" + value + "\"";
        (name == "width" ? line.Width : line.Height) = side;
    } else if (name == "scale") {
        line.Scale = PositiveNumber(value);
        if (line.Scale == 0)
            return "--scale needs a number above 0, not \"" + value + "\"";
    } else if (name == "timeout") {
        line.TimeoutSeconds = PositiveNumber(value);
        if (line.TimeoutSeconds == 0)
            return "--timeout needs a number of seconds above 0, not \"" + value + "\"";
    } else if (name == "jobs") {
        line.Jobs = JobCount(value);
        if (line.Jobs < 1)
            return "-j needs a whole number of at least 1, not \"" + value + "\"";
    } else if (name == "background") {
        if (value.empty())
            return "--background needs a CSS colour";
        line.Background = value;
    } else {
        if (value.empty())
            return "--output-dir needs a folder";
        line.OutputDir = value;
    }
    return {};
}

// SetValue treats a name it does not test for as the output folder, so a name added here needs its
// own branch there.
bool TakesValue(const std::string& name)
{
    return name == "width" || name == "height" || name == "scale" || name == "background" || name == "output-dir"
        || name == "timeout" || name == "jobs";
}

std::string ParseOption(int argc, char* const argv[], int& i, RenderLine& line)
{
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help" || arg == "--help-all") {
        line.Help = true;
        return {};
    }
    if (arg == "-v" || arg == "--version") {
        line.Version = true;
        return {};
    }
    if (arg == "-0" || arg == "--null") {
        line.Null = true;
        return {};
    }
    if (arg == "--render")
        return {};
    if (arg == "--extract" || arg == "--info")
        return "--render and " + arg + " cannot be used together";
    // "-j4" gives "4", and "-j=4" skips the equals sign too; a bare "-j" falls through and takes
    // the next argument.
    if (arg.rfind("-j", 0) == 0 && arg.size() > 2 && arg[2] != '-') // -j4, -j=4
        return SetValue("jobs", arg.substr(arg[2] == '=' ? 3 : 2), line);

    std::string name;
    if (arg == "-j")
        name = "jobs";
    else if (arg.rfind("--", 0) == 0)
        name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
    // An unmatched short option leaves the name empty and is refused here, as is a flag given a
    // value, such as "--null=1".
    if (!TakesValue(name))
        return "Unknown option '" + (arg.rfind("--", 0) == 0 ? name : arg.substr(1)) + "'.";
    const std::size_t equals = arg.find('=');
    if (equals != std::string::npos)
        return SetValue(name, arg.substr(equals + 1), line);
    if (i + 1 >= argc)
        return "Missing value after '" + arg + "'.";
    // Moves the caller's index onto the value, which is taken even when it starts with a dash.
    return SetValue(name, argv[++i], line);
}

} // namespace

bool AsksForRender(int argc, char* const argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            return false;
        if (arg == "--render")
            return true;
    }
    return false;
}

std::string ParseRenderLine(int argc, char* const argv[], RenderLine& line)
{
    const std::string error = WalkArguments(argc, argv, line.Files, [&](int& i) { return ParseOption(argc, argv, i, line); });
    if (!error.empty())
        return error;
    // Returns before the checks below, so --help needs no FILE.
    if (line.Help || line.Version)
        return {};
    // Checked after the walk because the options may come in either order.
    if (line.Scale > 0 && (line.Width > 0 || line.Height > 0))
        return "--scale cannot be used together with --width or --height";
    if (line.Files.empty())
        return "no FILE given";
    return {};
}

std::string RenderOutputPath(const std::string& file, const RenderLine& line, int width, int height)
{
    std::string base = file;
    if (!line.OutputDir.empty()) {
        const std::size_t slash = file.find_last_of('/');
        const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
        base = line.OutputDir + (line.OutputDir.back() == '/' ? "" : "/") + name;
    }
    // With the folder "out", "a/b.svg" becomes "out/b.svg_.png", or "out/b.svg_800x600.png" when a
    // size was given; --scale counts as one.
    if (!line.SizeGiven())
        return base + "_.png";
    return base + "_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
}
