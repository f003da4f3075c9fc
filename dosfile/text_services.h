// Text operations of the service library: the command tail as typed,
// capitalising a name, finding and cutting the directory part of a path.
#ifndef TALVEK_DOSFILE_TEXT_SERVICES_H
#define TALVEK_DOSFILE_TEXT_SERVICES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "dosfile/host.h"

namespace dosfile {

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
