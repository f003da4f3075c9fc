// SPDX-License-Identifier: MIT
// Start-up: the banner, the split of the command line, the tail from the
// process arguments and the refusals before any file is looked at.
#include "frontend/startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console/ending.h"
#include "dosfile/text_services.h"
#include "talvek_version.h"
#include "tests/support/test_console.h"

namespace {

using testing_support::TestConsole;

// The texts of a tail as DOS delivers it (with the separating blank),
// formed as the program forms them.
dosfile::CommandTexts Split(const std::string& dos_tail) {
    // Both members carry the same bytes, so these cases do not cover a tail whose DOS characters
    // differ from the text as typed.
    const std::optional<dosfile::CommandTexts> texts = frontend::FormCommandTexts({dos_tail, dos_tail});
    EXPECT_TRUE(texts) << "a tail with characters gives texts";
    // A missing result has already failed the expectation above; the empty texts let the caller's
    // checks run on without reading an empty optional.
    return texts.value_or(dosfile::CommandTexts{});
}

// The NUL becomes a counted character of the string, so a comparison also covers the terminator:
// "a.txt" gives 6 characters, not 5.
std::string WithNul(std::string text) {
    text += '\0';
    return text;
}

// Pins how one tail becomes four texts: the name for display in lower case with a capital first
// letter, the path as typed with its NUL, the parameter with one blank added, and the same
// parameter in capitals.
TEST(SplitCommandTail, NamePathParameterAndKey) {
    struct Case {
        std::string tail;
        std::string target_name;
        std::string target_path;
        std::string param_text;
        std::string option_key;
    };
    // One leading blank is dropped and the name ends at the next blank, so three leading blanks
    // give an empty name and "a.txt pw" becomes the parameter. A run of blanks before the
    // parameter is skipped, blanks after it are kept ("Secret7  " ends in three with the added
    // one), and a tab does not separate. Bytes above 0x7F pass into the key unchanged.
    const Case cases[] = {
        {" report.txt PassWd7", "Report.txt", WithNul("report.txt"), "PassWd7 ", "PASSWD7 "},
        {" C:\\DOCS\\REPORT.TXT /c", "C:\\docs\\report.txt", WithNul("C:\\DOCS\\REPORT.TXT"), "/c ", "/C "},
        {" \\docs\\a.txt /ca", "\\docs\\a.txt", WithNul("\\docs\\a.txt"), "/ca ", "/CA "},
        {" a.txt    one two three", "A.txt", WithNul("a.txt"), "one two three ", "ONE TWO THREE "},
        {" a.txt Secret7  ", "A.txt", WithNul("a.txt"), "Secret7   ", "SECRET7   "},
        {" a.txt", "A.txt", WithNul("a.txt"), "", ""},
        {"   a.txt pw", "", WithNul(""), "a.txt pw ", "A.TXT PW "},
        {" a.txt\tSecond", "A.txt\tsecond", WithNul("a.txt\tSecond"), "", ""},
        {" x.bin \xE3pass\x84\xFF", "X.bin", WithNul("x.bin"), "\xE3pass\x84\xFF ", "\xE3PASS\x84\xFF "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const dosfile::CommandTexts texts = Split(c.tail);
        EXPECT_EQ(texts.target_name, c.target_name);
        EXPECT_EQ(texts.target_path, c.target_path);
        EXPECT_EQ(texts.param_text, c.param_text);
        EXPECT_EQ(texts.option_key, c.option_key);
        // Capitalising works byte for byte, so the key must keep the length of the parameter it
        // comes from.
        EXPECT_EQ(texts.param_text.size(), texts.option_key.size());
    }
}

// A lone separating blank counts as no tail at all, just like the empty string.
TEST(FormCommandTexts, NothingForATailWithoutCharacters) {
    for (const std::string tail : {"", " "}) {
        EXPECT_FALSE(frontend::FormCommandTexts({tail, tail})) << '"' << tail << '"';
    }
}

// Only the first word asks, and only as these exact words: a file of such
// a name is reached through its folder.
TEST(RequestOf, HelpAndVersionAsTheFirstWordOnly) {
    using frontend::Request;
    struct Case {
        std::string tail;
        Request request;
    };
    // Whatever follows the first word does not change the request, while another letter case, an
    // added "=x" or a later position makes the tail an ordinary operation.
    const Case cases[] = {
        {" --help", Request::Usage},
        {" -h", Request::Usage},
        {" --help notes.txt", Request::Usage},
        {" -h /c", Request::Usage},
        {" --version", Request::Version},
        {" --version pass12", Request::Version},
        {" ./--help", Request::Operation},
        {" --HELP", Request::Operation},
        {" -H", Request::Operation},
        {" --help=x", Request::Operation},
        {" notes.txt --help", Request::Operation},
        {" notes.txt --version", Request::Operation},
        {"", Request::Operation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // The third member stays at its default here; the last check of this test sets it to true.
        EXPECT_EQ(frontend::RequestOf({c.tail, c.tail}), c.request);
    }
    // Two words in one argument: a name that holds a blank, refused as one.
    EXPECT_EQ(frontend::RequestOf({" --help x", " --help x", true}), Request::Operation);
}

TEST(SplitCommandTail, LongestTails) {
    const std::string with_blank = " " + std::string(126, 'a');
    // The tail has 127 characters; dropping the blank leaves 126, and the formed command tail is
    // one longer than that.
    EXPECT_EQ(Split(with_blank).command_tail.size(), 127u);
    const std::string without_blank = std::string(127, 'a');
    // With no blank to drop, all 127 characters stay and the formed tail reaches 128.
    EXPECT_EQ(Split(without_blank).command_tail.size(), 128u);
}

TEST(ReadProgramTail, JoinsConvertsAndWipesTheParameter) {
    // The strings own the bytes that argv points into, so the vector must be complete before the
    // pointers are taken; a later growth could move them.
    std::vector<std::string> storage = {"talvek", "Caf\u00E9.txt", "my", "pass\u03C0  "};
    std::vector<char*> argv;
    for (std::string& argument : storage) {
        argv.push_back(argument.data());
    }
    const dosfile::ProgramTail tail = dosfile::ReadProgramTail(static_cast<int>(argv.size()), argv.data());
    // Each argument is preceded by one blank, and blanks inside an argument stay. The accented
    // letter and the pi each shrink from two UTF-8 bytes to one DOS character.
    EXPECT_EQ(tail.characters, " Caf\x82.txt my pass\xE3  ");
    // The typed form is joined in the same way but keeps the UTF-8 bytes.
    EXPECT_EQ(tail.typed, " Caf\u00E9.txt my pass\u03C0  ");
    EXPECT_STREQ(argv[1], "Caf\u00E9.txt") << "the name stays visible";
    EXPECT_EQ(std::strlen(argv[2]), 0u);
    EXPECT_EQ(std::strlen(argv[3]), 0u);
    // A string length of 0 proves just the first byte; this search finds any byte behind it that
    // is not NUL. The wipe goes through the raw pointer, so the string's own size is unchanged.
    EXPECT_EQ(storage[3].find_first_not_of('\0'), std::string::npos) << "every byte of the password wiped";
}

// A quoted argument can hold the name and the parameter together. The argument must then end where
// the name ends, while the tail returned still has both.
TEST(ReadProgramTail, ParameterInsideTheFirstArgumentIsWipedToo) {
    std::string program = "talvek";
    std::string first = "a.txt secret";
    char* argv[] = {program.data(), first.data()};
    const dosfile::ProgramTail tail = dosfile::ReadProgramTail(2, argv);
    EXPECT_EQ(tail.characters, " a.txt secret");
    EXPECT_STREQ(argv[1], "a.txt");
}

TEST(StartUp, BannerRows) {
    TestConsole tc;
    frontend::ShowBanner(tc.console);
    EXPECT_EQ(tc.Row(1), "TALVEK (tm) V" TALVEK_SCREEN_VERSION " Binary Data Encryption/Decryption Utility.");
    EXPECT_EQ(tc.Row(2), "");
    EXPECT_EQ(tc.Row(3), std::string(frontend::NoticeText));
    EXPECT_EQ(tc.Row(4), "");
    EXPECT_EQ(tc.screen().CursorRow(), 5);
    // The first and the last cell of the screen stand for the whole of it: the colour must also
    // reach cells without text.
    EXPECT_EQ(tc.screen().At(1, 1).attribute, 0x02);
    EXPECT_EQ(tc.screen().At(25, 80).attribute, 0x02);
}

TEST(StartUp, EmptyCommandLineGivesTheReportAndTheUsageScreen) {
    for (const std::string tail : {"", " "}) {
        TestConsole tc;
        const console::ExitStatus status = frontend::RunProgram(tc.console, dosfile::ProgramTail{tail, tail});
        EXPECT_EQ(status, console::ExitStatus::Failure);
        EXPECT_EQ(tc.Row(1), "RUNTIME ERROR: No Command Line Parameters.");
        const auto usage = console::UsageLines();
        for (std::size_t line = 0; line < usage.size(); ++line) {
            std::string expected(usage[line]);
            // Trailing blanks are cut from the expected text before it is compared with the row.
            // For a line of blanks alone the search gives npos, and npos + 1 wraps to 0, which
            // erases the whole line.
            expected.erase(expected.find_last_not_of(' ') + 1);
            EXPECT_EQ(tc.Row(static_cast<int>(line) + 2), expected);
        }
        EXPECT_EQ(tc.screen().CursorRow(), 24);
        EXPECT_EQ(tc.screen().BellCount(), 1);
        EXPECT_EQ(tc.screen().At(12, 1).attribute, 0x02) << "green on black";
    }
}

TEST(StartUp, TailOverTheDosLimitIsRefusedWhole) {
    // Whatever it asks: a tail that DOS cannot hold is refused first.
    for (const std::string first_word : {"a.txt", "--help", "--version"}) {
        SCOPED_TRACE(first_word);
        TestConsole tc;
        // The filler makes up for the length of the first word: "a.txt" has 5 characters and gets
        // 122 more, so 5 + 1 + 122 = 128 follow the leading blank, one over the limit.
        const std::string tail = " " + first_word + " " + std::string(127 - first_word.size(), 'p');
        ASSERT_EQ(tail.size() - 1, 128u);
        EXPECT_EQ(frontend::RunProgram(tc.console, dosfile::ProgramTail{tail, tail}), console::ExitStatus::Failure);
        EXPECT_EQ(tc.Row(1), "RUNTIME ERROR: Command line is longer than 127 characters.");
    }
}

// The second call shows that the check depends on the text it is given and does not simply
// succeed.
TEST(StartUp, NoticeIntegrity) {
    EXPECT_TRUE(frontend::NoticeIntact());
    EXPECT_FALSE(frontend::NoticeIntact("Copyright (C) 2026 somebody else."));
}

}  // namespace
