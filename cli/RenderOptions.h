#pragma once
// The command line of the render mode (quorvia-convert --render): read by the tool, which
// refuses a wrong one without starting the engine, and again by the render program it starts.
#include <string>
#include <vector>

struct RenderLine {
    bool Help = false;
    bool Version = false;
    bool Null = false; // -0, --null: names end with a NUL byte, printed as they are
    int Width = 0;    // 0: not given
    int Height = 0;   // 0: not given
    double Scale = 0; // 0: not given
    std::string Background; // a CSS colour; empty: transparent
    std::string OutputDir;  // empty: beside each document
    double TimeoutSeconds = 30;
    int Jobs = 0; // 0: not given
    std::vector<std::string> Files;

    bool SizeGiven() const { return Width > 0 || Height > 0 || Scale > 0; }
};

// Whether argv[1..] asks for the render mode: "--render" before any "--".
bool AsksForRender(int argc, char* const argv[]);

// Fills `line` from argv[1..]; returns the usage error's text, empty when there is none.
std::string ParseRenderLine(int argc, char* const argv[], RenderLine& line);

// Where the picture of `file` goes: FILE_.png at the intrinsic size, FILE_WxH.png at a size
// asked for; in `line.OutputDir` under the document's own name when one is given.
std::string RenderOutputPath(const std::string& file, const RenderLine& line, int width, int height);

// The largest width or height accepted on the command line.
constexpr int MaxRenderSide = 1000000;
