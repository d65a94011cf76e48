#pragma once
// The tool itself, entered from each system's own entry point with the arguments in the
// system's file name encoding: bytes on Linux, UTF-8 on Windows.
int ConvertMain(int argc, char* argv[]);
