#include "SystemError.h"

#include <cstring>

namespace {

// The GNU strerror_r returns the text; the XSI one fills the buffer.
[[maybe_unused]] const char* TextOf(const char* result, const char*) { return result; }
[[maybe_unused]] const char* TextOf(int result, const char* buffer) { return result == 0 ? buffer : ""; }

} // namespace

std::string SystemErrorText(int errnum)
{
    char buffer[256] = {};
    std::string text = TextOf(strerror_r(errnum, buffer, sizeof buffer), buffer);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
        text.pop_back();
    return text;
}
