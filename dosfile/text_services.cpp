// SPDX-License-Identifier: MIT
// The text services: the command tail, capitalising, finding, cutting.
#include "dosfile/text_services.h"

#include <algorithm>

#include "console/ascii_case.h"

namespace dosfile {

void ReadCommandTail(const ProgramTail& tail, std::string& buffer, std::int16_t& length) {
    std::fill(buffer.begin(), buffer.end(), ' ');
    std::string_view characters = tail.characters;
    // Just one blank goes, so a second one typed stays in the text: with a buffer of 5, the tail "
    // AB" gives " AB  " and length 3.
    if (!characters.empty() && characters.front() == ' ') {
        characters.remove_prefix(1);
    }
    const std::size_t count = std::min(characters.size(), buffer.size());
    std::copy_n(characters.begin(), count, buffer.begin());
    length = static_cast<std::int16_t>(count);
}

void CapitaliseWords(std::string& text, const std::string& delimiters) {
    // With no delimiters even the first letter stays as it is.
    if (delimiters.empty() || text.empty()) {
        return;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool after_delimiter = at == 0 || delimiters.find(text[at - 1]) != std::string::npos;
        if (after_delimiter && console::IsAsciiLower(text[at])) {
            // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41); it holds only for a..z, hence
            // the test before it.
            text[at] = static_cast<char>(text[at] & ~0x20);
        }
    }
}

void FindLast(std::int16_t& result, const std::int16_t& start, const std::string& text, const std::string& pattern) {
    result = 0;
    const std::size_t skip = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
    // Past this test text holds at least one character, so the size - 1 below cannot wrap.
    if (pattern.empty() || pattern.size() > text.size() || skip > text.size()) {
        return;
    }
    // The scan begins (start - 1) characters to the left of the last one;
    // an occurrence counts only when the whole pattern lies within the text.
    const std::size_t last = text.size() - pattern.size();
    if (skip > text.size() - 1) {
        return;
    }
    // The index is unsigned, so it is tested before it is lowered and the scan still reaches 0.
    // With start 1, "\" in "C:\A\B" is met at index 4, giving 5.
    for (std::size_t at = std::min(last, text.size() - 1 - skip) + 1; at-- > 0;) {
        if (text.compare(at, pattern.size(), pattern) == 0) {
            result = static_cast<std::int16_t>(at + 1 - skip);
            return;
        }
    }
}

void TakeLeftPart(std::string& destination, const std::string& source, const std::int16_t& count) {
    // A negative count would turn huge in the cast; it is taken as 0, which leaves only blanks.
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t n = std::min({wanted, source.size(), destination.size()});
    std::copy_n(source.begin(), n, destination.begin());
    std::fill(destination.begin() + static_cast<std::ptrdiff_t>(n), destination.end(), ' ');
}

void TakeRightPart(std::string& destination, const std::string& source, const std::int16_t& count) {
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t n = std::min({wanted, source.size(), destination.size()});
    // The cut length counts back from the end of source: "ABCDE" with count 4 into 3 characters
    // gives "CDE", not "BCD".
    std::copy_n(source.end() - static_cast<std::ptrdiff_t>(n), n, destination.begin());
    std::fill(destination.begin() + static_cast<std::ptrdiff_t>(n), destination.end(), ' ');
}

}  // namespace dosfile
