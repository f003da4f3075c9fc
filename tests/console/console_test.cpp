// SPDX-License-Identifier: MIT
// Number and hexadecimal forms, keys, the error report and the usage screen.
#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>

#include <csignal>
#include <thread>
#endif

#include "console/cp437.h"
#include "console/devices.h"
#include "console/ending.h"
#include "console/interrupts.h"
#include "tests/support/test_console.h"

namespace {

using console::Line;
using testing_support::TestConsole;

TEST(NumberForm, SignDigitsAndOneTrailingBlank) {
    struct Case {
        std::int64_t number;
        const char* text;
    };
    const Case cases[] = {
        {0, " 0 "},
        {-1, "-1 "},
        {1234, " 1234 "},
        {-5, "-5 "},
        {2147483647, " 2147483647 "},
        {3221225472, " 3221225472 "},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console::NumberText(c.number), c.text);
    }
    TestConsole tc;
    tc.console.ClearScreen();
    tc.console.PrintNumber(0);
    EXPECT_EQ(tc.screen().CursorColumn(), 4);
}

TEST(HexText, UpperCaseWithoutLeadingZeros) {
    EXPECT_EQ(console::HexText(4096), "1000");
    EXPECT_EQ(console::HexText(65535), "FFFF");
    EXPECT_EQ(console::HexText(10), "A");
    EXPECT_EQ(console::HexText(0), "0");
    EXPECT_EQ(console::BlankLine(), std::string(79, ' '));
}

TEST(ReadKey, ExtendedKeyArrivesAsZeroThenScanCode) {
    TestConsole tc;
    tc.keys.Add(std::string("\0\x3b", 2));
    tc.keys.Add("y");
    EXPECT_EQ(tc.console.ReadKey().key(), std::string(1, '\0'));
    EXPECT_EQ(tc.console.ReadKey().key(), std::string(1, '\x3b'));
    EXPECT_EQ(tc.console.ReadKey().key(), "y");
    EXPECT_EQ(tc.console.ReadKey().outcome(), console::KeyRead::Outcome::EndOfInput);
    EXPECT_GE(tc.presenter.flushes, 1) << "the screen is shown before a key is awaited";
}

// A key source that says which waits were to drop the keys typed before
// them, and then fails.
class WatchedKeys : public console::KeySource {
public:
    console::KeyRead NextKey() override {
        discarded.push_back(discard_);
        discard_ = false;
        if (keys_given_ == keys.size()) {
            return console::KeyRead::Failed();
        }
        return keys[keys_given_++];
    }
    void DiscardTypedAhead() override { discard_ = true; }

    std::vector<std::string> keys;
    std::vector<bool> discarded;

private:
    std::size_t keys_given_ = 0;
    bool discard_ = false;
};

TEST(ReadKey, TypedAheadIsDroppedForTheNextWaitOnlyAndAFailedReadIsNoEnd) {
    testing_support::RecordingPresenter presenter;
    WatchedKeys keys;
    keys.keys = {std::string("\0\x48", 2), "y"};
    console::Console console(presenter, keys);
    EXPECT_EQ(console.ReadKey().key(), std::string(1, '\0'));
    // The scan code still waiting in the console was typed before too.
    console.DiscardTypedAhead();
    const console::KeyRead answer = console.ReadKey();
    EXPECT_TRUE(answer.Pressed());
    EXPECT_EQ(answer.key(), "y");
    const console::KeyRead failed = console.ReadKey();
    EXPECT_EQ(failed.outcome(), console::KeyRead::Outcome::Failed);
    EXPECT_FALSE(failed.Pressed());
    EXPECT_EQ(keys.discarded, (std::vector<bool>{false, true, false}));
}

// Notes the cursor row at each bell, so that a test sees where it rang.
class BellRows : public testing_support::RecordingPresenter {
public:
    void Update(const console::Screen& screen) override {
        for (; bells_ < screen.BellCount(); ++bells_) {
            rows.push_back(screen.CursorRow());
        }
    }
    std::vector<int> rows;

private:
    int bells_ = 0;
};

TEST(Completion, EachLayoutPlacesTheLineAndTheBell) {
    struct Case {
        console::Completion layout;
        int completion_row;
        int bell_row;
    };
    // The result stands on row 5; the cursor is on row 6 below it.
    const Case cases[] = {
        {console::Completion::AtCursor, 6, 8},
        {console::Completion::BelowResult, 7, 9},
        {console::Completion::BelowRungResult, 7, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.layout));
        BellRows presenter;
        testing_support::ScriptedKeys keys;
        console::Console console(presenter, keys);
        console.MoveCursor(5);
        console.PrintText("result", Line::End);
        console::ShowCompletion(console, c.layout);
        EXPECT_EQ(console.screen().RowText(c.completion_row).substr(0, 21), "Processing Complete. ");
        EXPECT_EQ(console.screen().CursorRow(), c.completion_row + 2) << "an empty line follows";
        EXPECT_EQ(presenter.rows, std::vector<int>{c.bell_row});
        EXPECT_EQ(console::EndCompleted(console, "Notes.txt", " was deleted"), console::ExitStatus::Success);
        EXPECT_EQ(console.screen().CursorRow(), c.completion_row + 2) << "nothing more without an interrupt";
    }
}

#if !defined(_WIN32)
// An interrupt held while the operation finished: the run says what was
// done and fails. In a process of its own, since the interrupt it records
// stays for the rest of the process.
TEST(CompletionDeathTest, AnInterruptHeldMeanwhileEndsWithTheFailureAndWhatWasDone) {
    const auto run = [] {
        if (!console::InstallInterruptHandling()) {
            std::_Exit(2);
        }
        TestConsole tc;
        {
            const console::InterruptHold hold;
            ::raise(SIGINT);
        }
        tc.console.SetColours(console::Green, console::Black);
        console::ShowCompletion(tc.console, console::Completion::BelowResult);
        const console::ExitStatus status = console::EndCompleted(tc.console, "Notes.txt", " was deleted");
        const bool reported = tc.Row(4) == "RUNTIME ERROR: Interrupted after Notes.txt was deleted." &&
                              tc.screen().At(4, 1).attribute == console::Cyan;
        std::_Exit(status == console::ExitStatus::Failure && reported ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(ErrorReport, SeventyCharacterNameTakesThreeRowsAndScrollsTwice) {
    TestConsole tc;
    tc.console.SetColours(2, 0);
    tc.console.ClearScreen();
    const std::string name(70, 'N');
    const console::ExitStatus status = console::ReportError(tc.console, {"File ", name, " not found."});
    EXPECT_EQ(status, console::ExitStatus::Failure);
    // The report took rows 1 to 3 and the usage screen followed from row 4;
    // its last line ended with the screen scrolled up by two rows.
    const auto usage = console::UsageLines();
    EXPECT_EQ(tc.Row(1), " not found.");
    EXPECT_EQ(tc.Row(2), std::string(usage[0]));
    EXPECT_EQ(tc.Row(3), std::string(usage[1]));
    EXPECT_EQ(tc.Row(23), std::string(usage[21]));
    EXPECT_EQ(tc.screen().CursorRow(), 24);
    EXPECT_EQ(tc.screen().BellCount(), 1);
}

TEST(ErrorReport, IntegerFragmentInNumberForm) {
    TestConsole tc;
    tc.console.ClearScreen();
    (void)console::ReportError(tc.console, {std::int64_t{2}, " returned by check attribute function."});
    EXPECT_EQ(tc.Row(1), "RUNTIME ERROR:  2  returned by check attribute function.");
}

TEST(UsageScreen, LayoutFactsAndCodePage) {
    const auto usage = console::UsageLines();
    ASSERT_EQ(usage.size(), 22u);
    for (std::string_view line : usage) {
        EXPECT_LE(line.size(), 78u) << line;
    }
    EXPECT_NE(usage[4].find("{password\xB3options}"), std::string_view::npos);
    EXPECT_NE(usage[8].find("(\xE3)"), std::string_view::npos);
    EXPECT_EQ(usage[10].substr(0, 7), "       ");
    EXPECT_NE(usage[10].find("Decryption.   Current"), std::string_view::npos);
    EXPECT_EQ(usage[14].find_first_not_of(' '), 15u);
    for (std::size_t line = 18; line <= 21; ++line) {
        EXPECT_EQ(usage[line][32], '/') << "second option in column 33 on usage line " << line + 1;
    }
}

TEST(CodePage437, GlyphsAndConversion) {
    std::string out;
    console::AppendGlyph(out, 0xB3);
    console::AppendGlyph(out, 0xE3);
    console::AppendGlyph(out, 0x01);
    console::AppendGlyph(out, 0x00);
    EXPECT_EQ(out, "\u2502\u03C0\u263A ");
    EXPECT_EQ(console::FromLocaleText("pi \u03C0 \u00E9"), "pi \xE3 \x82");
    EXPECT_EQ(console::FromLocaleText("caf\u00E9"), "caf\x82");
    // A character with no form in code page 437 keeps the argument's bytes.
    EXPECT_EQ(console::FromLocaleText("\u20AC5"), "\u20AC5");
    EXPECT_EQ(console::FromLocaleText("\xFF\xFE"), "\xFF\xFE") << "not UTF-8: bytes unchanged";
}

#if !defined(_WIN32)
// A thread started inside the scope is born with the interrupt signals
// blocked, so that their handlers run on the thread that holds them; the
// starting thread gets its own mask back at the end of the scope.
TEST(Interrupts, ThreadsStartedInTheScopeBlockTheInterruptSignals) {
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    sigset_t in_thread;
    sigemptyset(&in_thread);
    {
        const console::ThreadsWithoutInterrupts scope;
        std::thread([&in_thread] { pthread_sigmask(SIG_SETMASK, nullptr, &in_thread); }).join();
    }
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        EXPECT_EQ(sigismember(&in_thread, signal_number), 1) << signal_number;
    }
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        EXPECT_EQ(sigismember(&after, signal_number), sigismember(&before, signal_number)) << signal_number;
    }
}
#endif

// A change made within the batching interval, with no screen call after
// it, still reaches the terminal at the end of the interval.
TEST(TerminalForm, ChangeWithinTheIntervalIsDrawnAtItsEnd) {
    testing_support::TerminalRecorder terminal;
    testing_support::ScriptedKeys keys;
    console::Console console(terminal, keys);
    console.PrintText("first", console::Line::End);
    console.PrintText("second", console::Line::End);
    EXPECT_NE(terminal.Received().find("first"), std::string::npos);
    EXPECT_TRUE(terminal.AwaitText("second", std::chrono::seconds(10))) << terminal.Received();
    static_cast<void>(console.Finish());
}

TEST(PlainText, FinalScreenWithoutTrailingBlanksOrRows) {
    TestConsole tc;
    tc.console.ClearScreen();
    tc.console.PrintText("one  ", Line::End);
    tc.console.PrintText("", Line::End);
    tc.console.PrintText("\xE3", Line::End);
    EXPECT_EQ(console::PlainScreenText(tc.screen()), "one\n\n\u03C0\n");
}

TEST(TerminalForm, CgaColoursMapOntoAnsi) {
    EXPECT_EQ(console::AttributeSequence(0x02), "\x1b[0;32;40m");
    EXPECT_EQ(console::AttributeSequence(0x82), "\x1b[0;5;32;40m");
    EXPECT_EQ(console::AttributeSequence(0x03), "\x1b[0;36;40m");
    EXPECT_EQ(console::AttributeSequence(0x1C), "\x1b[0;91;44m");
}

}  // namespace
