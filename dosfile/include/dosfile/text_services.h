// SPDX-License-Identifier: MIT
// Text operations of the service library: the command tail as typed,
// capitalising a name, finding and cutting the directory part of a path.
#ifndef TALVEK_DOSFILE_TEXT_SERVICES_H
#define TALVEK_DOSFILE_TEXT_SERVICES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace dosfile {

// The command tail as the platform delivers it: the separating blank after
// the program name, then the text typed. The characters are code page 437;
// typed holds the same words in the bytes the user typed, for file names.
struct ProgramTail {
    std::string characters;
    std::string typed;
    // On POSIX, where the shell has already split the words: whether the
    // first word holds a blank. Split at that blank it would name another
    // file.
    bool first_word_has_blank = false;
};

// The command tail of this process. On POSIX the arguments after the
// program name are joined by single blanks, each in code page 437 where it
// has a form there; on Windows it is the raw command line after the
// program name. The parameter is then wiped from the process's own
// argument memory, so that the process list no longer shows a password.
[[nodiscard]] ProgramTail ReadProgramTail(int argc, char** argv);

// The longest command tail that DOS can hold.
inline constexpr std::size_t MaxTailLength = 127;

// Fills buffer with blanks, then with the tail's characters (one leading
// blank dropped) and sets length. Never writes past the buffer: a tail
// longer than the buffer is cut to it, so the program refuses a tail over
// MaxTailLength before it gets here.
void ReadCommandTail(const ProgramTail& tail, std::string& buffer, std::int16_t& length);
// Upper-cases a..z at the start of text and after any delimiter character.
void CapitaliseWords(std::string& text, const std::string& delimiters);
// The 1-based position of the last occurrence of pattern in text; 0 if none.
void FindLast(std::int16_t& result, const std::int16_t& start, const std::string& text, const std::string& pattern);
// Copies the first (or last) count characters of source over destination
// and blank-fills the rest; the destination keeps its length.
void TakeLeftPart(std::string& destination, const std::string& source, const std::int16_t& count);
void TakeRightPart(std::string& destination, const std::string& source, const std::int16_t& count);

}  // namespace dosfile

#endif
