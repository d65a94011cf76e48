#include "ConvertMain.h"

#include <csignal>

int main(int argc, char* argv[])
{
    const ClosedStandardStreams closed = ReopenClosedStandardStreams();
    // A reader that stops early (`| head`) must not end a run halfway, with documents not
    // written and a batch's temporaries left behind: the writes of the list fail instead,
    // every document is still written, and the run ends in failure for the lost list.
    std::signal(SIGPIPE, SIG_IGN);
    return ConvertMain(argc, argv, closed);
}
