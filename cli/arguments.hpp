#pragma once
// What each command takes after its word, checked by the dispatcher before the command runs, so
// that no command ever acts on an argument it would otherwise drop (`check --config new.toml`
// judging the default file, `keygen --force k.key` writing a file named "--force").
//
// Per command, in the order its handler takes them: its flags, each a switch or a flag with a
// value, both spellings (or a word such as run's --all that stands in for a positional word and
// counts as one); then how many positional words it takes (or no limit, where the handler counts
// them itself). The check takes the flags from a copy of the arguments the way the handler
// will (take_flag, take_flag_value: first occurrence, anywhere, a value whatever it looks like);
// of what remains, the first word that begins with "--" and is no spelling of the command's
// flags is an unknown option, and the first positional word beyond the limit an unexpected
// argument. A repeated flag stays an ordinary word, as with the handlers. A flag left without
// its value is not judged here: the handler reports it before it does anything.
//
// A command added to the dispatcher gets its row in the table of arguments.cpp. Commands without
// a row (help, version: their arguments are ignored) are not checked.

#include <string_view>

#include "cli/command.hpp"

namespace vardok::cli {

// `command` is the English command word, `typed` the word as given (named in the error texts):
// cli.unknown_flag {command} {flag} or cli.extra_argument {command} {argument}.
[[nodiscard]] Status check_arguments(std::string_view command, std::string_view typed, const Args& args);

}  // namespace vardok::cli
