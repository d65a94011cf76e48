#pragma once
// The tool itself, entered from each system's own entry point with the arguments in the
// system's file name encoding: bytes on Linux, UTF-8 on Windows, and told which standard
// streams were closed at start (they are open on the null device by then).
#include "Process.h"

int ConvertMain(int argc, char* argv[], const ClosedStandardStreams& closed);
