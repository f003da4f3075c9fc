// SPDX-License-Identifier: MIT
// The parts of a raw Windows command line: the program name, then the tail
// exactly as typed, as DOS kept it in the program segment prefix.
#ifndef TALVEK_DOSFILE_WIN32_COMMAND_LINE_H
#define TALVEK_DOSFILE_WIN32_COMMAND_LINE_H

#include <cstddef>
#include <string_view>

#include "dosfile/text_services.h"

namespace dosfile::win32 {

// The tail in the two forms the program uses: the typed text in UTF-8, and
// each blank-separated word in code page 437 where all its characters have
// a form there (as the POSIX build converts each argument).
[[nodiscard]] ProgramTail TailOf(std::wstring_view tail);

// The length of the program name at the start of a command line, found as
// the C runtime finds it: up to the first blank or tab outside double
// quotes. The tail is everything after it, its blanks and quotes kept.
template <typename Char>
[[nodiscard]] std::size_t ProgramNameLength(std::basic_string_view<Char> line) {
    bool quoted = false;
    std::size_t at = 0;
    for (; at < line.size(); ++at) {
        const Char c = line[at];
        if (c == Char('"')) {
            quoted = !quoted;
        } else if (!quoted && (c == Char(' ') || c == Char('\t'))) {
            break;
        }
    }
    return at;
}

// Where the parameter of a tail begins, counted so that it starts with the
// blank that ends the file name (the one separating blank after the
// program name does not count); the tail's length when it has none.
template <typename Char>
[[nodiscard]] std::size_t ParameterStart(std::basic_string_view<Char> tail) {
    const std::size_t name_start = !tail.empty() && tail.front() == Char(' ') ? 1 : 0;
    const std::size_t blank = tail.find(Char(' '), name_start);
    return blank == std::basic_string_view<Char>::npos ? tail.size() : blank;
}

// Overwrites the parameter of the command line held at 'line' with NUL
// characters, so that the process list no longer shows a password.
template <typename Char>
void WipeParameter(Char* line) {
    const std::basic_string_view<Char> whole(line);
    const std::size_t tail_start = ProgramNameLength(whole);
    const std::size_t length = whole.size();
    for (std::size_t at = tail_start + ParameterStart(whole.substr(tail_start)); at < length; ++at) {
        line[at] = Char(0);
    }
}

}  // namespace dosfile::win32

#endif
