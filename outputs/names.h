// File names as messages show them.
#pragma once

#include <string>
#include <string_view>

namespace vemaru {

// Gives a file name as it can be printed safely: as it is when it is valid
// UTF-8 without control characters, else in the shell's $'...' form, with
// control characters and bytes that are no character escaped, so that a name
// can neither forge a line of its own nor send terminal escapes.
std::string printable_name(std::string_view name);

// As printable_name(), inside single quotes when it is printed as it is:
// 'a.txt', but $'a\nb.txt'.
std::string quoted_name(std::string_view name);

// Returns name with its ASCII letters in small case, as a file system that
// folds case compares names.
std::string fold_ascii_case(std::string name);

}  // namespace vemaru
