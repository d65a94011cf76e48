#pragma once
// quorvia-convert --render: SVG documents to PNG with the web engine. The engine is far too
// heavy for the tool's other modes, so the drawing is done by a program of its own, which the
// tool becomes (exec) once the command line is known to be right.
// `closed` says which standard streams were closed at start: they are closed again for the
// render program, which opens them on the null device itself and fails a lost list as this
// tool does.
struct ClosedStandardStreams;
int RenderMain(int argc, char* argv[], const ClosedStandardStreams& closed);
