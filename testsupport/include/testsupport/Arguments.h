#pragma once
// The numbers and switches on the command lines of the benchmark programs and
// of the helpers the road's scripts call. A number is read by the rule of the
// make targets' checks (tools/check-number.sh), so one value is taken or
// refused alike wherever it is given: decimal digits only (no sign, blank or
// other character), no leading zero, from the option's least to its greatest.

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Whether text is such a number from min to max; value is set only then.
bool ReadWholeNumber(std::wstring_view text, long long min, long long max, long long& value);

// Why text is no such number, naming what it was given for:
//   --kills must be a whole number from 1 to 100000, not "abc"
// (control characters of the text shown as \n, \t, \r or \xNN).
std::string WholeNumberRefusal(const std::string& name, std::wstring_view text, long long min,
                               long long max);

// An option that takes the next argument as its number.
struct NumberOption {
    const wchar_t* name;
    long long min;
    long long max;
    int* value;  // min and max lie within int
};

// An option that stands alone.
struct SwitchOption {
    const wchar_t* name;
    bool* set;
};

// Reads a program's arguments (those after its name). Every argument must be
// one of the options, and a number option must be followed by its number.
// Returns "" when everything reads, else why not, naming the argument; the
// outputs change only when everything reads. A later option of the same
// name wins.
std::string ReadOptions(const std::vector<std::wstring>& arguments,
                        const std::vector<NumberOption>& numbers,
                        const std::vector<SwitchOption>& switches = {});

// ReadOptions over argv[first..argc); a refusal is printed to stderr as
// "PROGRAM: why" and gives false: the program then ends with exit code 2
// before it has done anything.
bool ReadProgramOptions(const char* program, int argc, wchar_t** argv, int first,
                        const std::vector<NumberOption>& numbers,
                        const std::vector<SwitchOption>& switches = {});

}  // namespace testsupport
