#pragma once
// The Windows tests are plain programs: each CHECK that fails prints where and what, and the
// program's exit code counts them. Exit code 77 tells ctest a test was skipped.
#include <cstdio>
#include <string>

inline int Failures = 0;

#define CHECK(condition)                                                                     \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::printf("%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #condition);        \
            ++Failures;                                                                      \
        }                                                                                    \
    } while (false)

#define CHECK_EQUAL(actual, expected)                                                        \
    do {                                                                                     \
        const auto& a_ = (actual);                                                           \
        const auto& e_ = (expected);                                                         \
        if (!(a_ == e_)) {                                                                   \
            std::printf("%s:%d: %s\n    is: %s\n  want: %s\n", __FILE__, __LINE__, #actual,   \
                        Printable(a_).c_str(), Printable(e_).c_str());                       \
            ++Failures;                                                                      \
        }                                                                                    \
    } while (false)

inline std::string Printable(const std::string& text) { return "\"" + text + "\""; }
inline std::string Printable(const char* text) { return Printable(std::string(text)); }
template <class Number>
std::string Printable(Number n) { return std::to_string(n); }

// The message of the Failure that `work` raises, "no failure" when it returns.
template <class Work>
std::string MessageOf(const Work& work)
{
    try {
        work();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "no failure";
}

// Runs one test function; a failure it did not expect counts as a failed check.
template <class Test>
void Run(const Test& test)
{
    try {
        test();
    } catch (const std::exception& failure) {
        std::printf("unexpected failure: %s\n", failure.what());
        ++Failures;
    }
}
