// SPDX-License-Identifier: MIT
// The command tail from the raw Windows command line, and the conversions
// of names and texts between the program's bytes and UTF-16.
#include "win32/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "dosfile/text_services.h"
#include "win32/wide_text.h"

namespace {

using dosfile::win32::ParameterStart;
using dosfile::win32::ProgramNameLength;

// Checks how a raw command line is cut into program name, tail and parameter, and how texts pass
// between UTF-16, UTF-8 and code page 437. The splitting is tried on fixed lines first and then on
// the process's own command line, which the program both reads and wipes in place.
TEST(CommandLine, TheTailIsEverythingAfterTheProgramNameAsTyped) {
    struct Case {
        std::wstring_view line;
        std::wstring_view tail;
    };
    const Case cases[] = {
        {L"talvek notes.txt my pass  ", L" notes.txt my pass  "},
        {L"\"C:\\Program Files\\talvek.exe\" notes.txt /c", L" notes.txt /c"},
        {L"\"C:\\Tools\"\\talvek.exe  notes.txt \"quoted\"", L"  notes.txt \"quoted\""},
        {L"talvek\tnotes.txt", L"\tnotes.txt"},
        {L"talvek", L""},
        {L"talvek ", L" "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.line));
        // For "talvek notes.txt my pass  " the name takes 6 characters, so the tail begins with
        // the blank at index 6 and keeps the two at the end.
        EXPECT_EQ(c.line.substr(ProgramNameLength(c.line)), c.tail);
    }
}

TEST(CommandLine, OnlyTheParameterIsWiped) {
    struct Case {
        std::wstring line;
        std::wstring_view kept;
    };
    const Case cases[] = {
        {L"talvek.exe notes.txt my secret  ", L"talvek.exe notes.txt"},
        {L"\"C:\\a b\\talvek.exe\" notes.txt secret", L"\"C:\\a b\\talvek.exe\" notes.txt"},
        {L"talvek.exe  secret", L"talvek.exe "},
        {L"talvek.exe notes.txt", L"talvek.exe notes.txt"},
    };
    // Taken by value, because WipeParameter writes into the line's own buffer.
    for (Case c : cases) {
        SCOPED_TRACE(c.line);
        const std::size_t length = c.line.size();
        dosfile::win32::WipeParameter(c.line.data());
        EXPECT_EQ(std::wstring_view(c.line.c_str()), c.kept);
        // Past the kept part there are only NULs up to the old length, so no piece of the
        // parameter stays behind a terminator.
        EXPECT_EQ(c.line.find_first_not_of(L'\0', c.kept.size()), std::wstring::npos);
        EXPECT_EQ(c.line.size(), length);
    }
    const std::string_view narrow_tail = " notes.txt secret";
    // The blank is at 0 and the name at 1 to 9, so the parameter starts at 10, with the blank
    // before it.
    EXPECT_EQ(ParameterStart(narrow_tail), 10u);
}

// The test program's own command line: the tail that ctest typed after
// the program name, and afterwards the line without its parameter.
TEST(CommandLine, ReadProgramTailTakesTheProcessCommandLineAndWipesItsParameter) {
    // Copied first, since ReadProgramTail changes the buffer that GetCommandLineW points to.
    const std::wstring before = ::GetCommandLineW();
    const std::wstring tail = before.substr(ProgramNameLength(std::wstring_view(before)));
    const dosfile::ProgramTail read = dosfile::ReadProgramTail(0, nullptr);
    EXPECT_EQ(read.typed, dosfile::win32::Utf8FromWide(tail));
    EXPECT_EQ(read.characters, read.typed) << "a command line of plain ASCII";
    const std::wstring_view after = ::GetCommandLineW();
    // What stays is the program name, which is before less its tail, and the tail up to the
    // parameter.
    EXPECT_EQ(after, std::wstring_view(before).substr(
                         0, before.size() - tail.size() + ParameterStart(std::wstring_view(tail))));
}

TEST(CommandLine, EachWordInCodePage437WhereItHasAForm) {
    const dosfile::ProgramTail read = dosfile::win32::TailOf(L" caf\u00e9.txt  pass\u20acword \u03c0");
    EXPECT_EQ(read.typed, " caf\xC3\xA9.txt  pass\xE2\x82\xACword \xCF\x80");
    // The choice is made word by word: the euro sign has no form in code page 437, so its whole
    // word stays in UTF-8, while the words around it become single bytes, 82 and E3.
    EXPECT_EQ(read.characters, " caf\x82.txt  pass\xE2\x82\xACword \xE3");
}

TEST(WideText, NamesInUtf8OrElseInCodePage437) {
    struct Case {
        std::string_view bytes;
        std::wstring_view wide;
    };
    const Case cases[] = {
        {"notes.txt", L"notes.txt"},
        {"\xCF\x80.txt", L"\u03C0.txt"},      // UTF-8 pi
        {"\xF0\x9F\x98\x80", L"\U0001F600"},  // outside the basic plane
        {"\xFF", L"\u00A0"},                  // the placeholder byte
        {"a\xE3.txt", L"a\u03C0.txt"},        // code page 437 pi
        {"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        EXPECT_EQ(dosfile::win32::WideFromTyped(c.bytes), c.wide);
    }
    EXPECT_EQ(dosfile::win32::Utf8FromWide(L"\u03C0 \U0001F600"), "\xCF\x80 \xF0\x9F\x98\x80");
    // Half a surrogate pair has no UTF-8 form and becomes U+FFFD, EF BF BD.
    EXPECT_EQ(dosfile::win32::Utf8FromWide(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
