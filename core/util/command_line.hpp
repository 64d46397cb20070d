#pragma once
// Splitting a whole command line (the form Windows hands a program) into argument texts, with the
// rules of the Microsoft C runtime in the variant where two double quotes inside a quoted stretch
// stand for one literal double quote:
//
//   line      := program [blank+ rest]        ; empty line -> no arguments at all
//   program   := up to the first blank outside quotes; each '"' toggles quoting and is dropped;
//                backslashes are ordinary characters
//   rest      := arguments separated by runs of blanks (space, tab) outside quoted stretches
//   n '\' '"' -> n/2 backslashes, then a literal '"' when n is odd, else the '"' opens/closes
//   '\' not before '"' -> literal
//   '"' outside a stretch opens one; inside, '""' is one literal '"' and the stretch goes on,
//                '"' before anything else closes it
//   an argument that ends at a blank is kept even when empty (after ""); at the end of the line
//   it is kept when not empty, when a stretch is still open, or when a '"' closed one right at the end
//
// Pure; the text is taken as bytes, so UTF-8 passes through unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace vardok::util {

// The arguments of `line`, the program name first.
[[nodiscard]] std::vector<std::string> split_command_line(std::string_view line);

}  // namespace vardok::util
