#pragma once
#include <string>

// The system's description of error `errnum` (errno), without trailing blanks, control
// characters and full stops, as the file messages need it. Safe in any thread.
std::string SystemErrorText(int errnum);
