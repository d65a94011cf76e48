#pragma once
// quorvia-convert --render: SVG documents to PNG with the web engine. The engine is far too
// heavy for the tool's other modes, so the drawing is done by a program of its own, which the
// tool becomes (exec) once the command line is known to be right.
int RenderMain(int argc, char* argv[]);
