#pragma once
// One word for a POSIX shell command text. Every piece of outside text that
// goes into a command run by `bash -c` (a workspace path, a package name, a
// launch argument) passes through here, so the shell always sees it as one
// literal word: no expansion, splitting or second command.

#include <string>
#include <string_view>

namespace vantorel::util {

// `word` unchanged when it is made only of ASCII letters, digits and
// "_@%+=:,./-"; "''" when it is empty; otherwise the word between single
// quotes, each single quote inside written as '"'"' (close, a quote between
// double quotes, reopen).
std::string shell_quote(std::string_view word);

}  // namespace vantorel::util
