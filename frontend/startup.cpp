// SPDX-License-Identifier: MIT
// Start-up: fixed texts, banner, command tail and its split.
#include "frontend/startup.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>

#include "console/ascii_case.h"
#include "frontend/dispatch.h"

namespace frontend {

namespace {

constexpr std::uint32_t FnvOffsetBasis = 2166136261u;
constexpr std::uint32_t FnvPrime = 16777619u;

// The 32-bit FNV-1a hash of size bytes, each given by byte_at.
template <typename ByteAt>
constexpr std::uint32_t Fnv1a(std::size_t size, ByteAt byte_at) {
    std::uint32_t hash = FnvOffsetBasis;
    for (std::size_t at = 0; at < size; ++at) {
        hash ^= byte_at(at);
        hash *= FnvPrime;
    }
    return hash;
}

// Fixed when the program is built: a notice altered in the binary no
// longer matches it.
constexpr std::uint32_t NoticeHash =
    Fnv1a(NoticeText.size(), [](std::size_t at) { return static_cast<std::uint8_t>(NoticeText[at]); });
static_assert(NoticeHash == 0x2981DE8Bu, "the notice text changed: update its hash deliberately");

constexpr std::size_t TailBufferSize = 128;

// The first words that ask what every Linux command answers, rather than
// name a file: "./--help" still names one.
constexpr std::string_view UsageWords[] = {"--help", "-h"};
constexpr std::string_view VersionWord = "--version";

// The part of a tail before its first blank.
std::string FirstWord(const std::string& tail) {
    return tail.substr(0, tail.find(' '));
}

// The typed form of the tail, with the one leading blank dropped as
// ReadCommandTail drops it from the characters.
std::string TypedTail(const dosfile::ProgramTail& tail) {
    std::string typed = tail.typed;
    if (!typed.empty() && typed.front() == ' ') {
        typed.erase(0, 1);
    }
    return typed + ' ';
}

}  // namespace

bool NoticeIntact(std::string_view notice) {
    // Read through a volatile pointer so that the check looks at the bytes
    // in the program, not at a value the compiler worked out in advance.
    const volatile char* bytes = notice.data();
    return Fnv1a(notice.size(), [bytes](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }) == NoticeHash;
}

bool NoticeIntact() {
    return NoticeIntact(NoticeText);
}

void ShowBanner(console::Console& console) {
    console.SetColours(console::Green, console::Black);
    console.ClearScreen();
    console.PrintText(BannerTitle, console::Line::End);
    console.PrintText("", console::Line::End);
    console.PrintText(NoticeText, console::Line::End);
    console.PrintText("", console::Line::End);
}

void CapitaliseTargetName(std::string& target_name) {
    const std::string name_delimiters = " ";
    dosfile::CapitaliseWords(target_name, name_delimiters);
}

dosfile::CommandTexts SplitCommandTail(const std::string& command_tail, const std::string& typed_tail) {
    dosfile::CommandTexts texts;
    texts.command_tail = command_tail;
    const std::size_t first_blank = command_tail.find(' ');
    texts.target_name = command_tail.substr(0, first_blank);
    console::LowerAsciiText(texts.target_name);
    CapitaliseTargetName(texts.target_name);
    const std::size_t param_start = command_tail.find_first_not_of(' ', first_blank + 1);
    if (param_start != std::string::npos) {
        texts.param_text = command_tail.substr(param_start);
    }
    texts.option_key = texts.param_text;
    console::UpperAsciiText(texts.option_key);
    texts.target_path = FirstWord(typed_tail);
    texts.target_path += '\0';
    return texts;
}

std::optional<dosfile::CommandTexts> FormCommandTexts(const dosfile::ProgramTail& tail) {
    std::string command_tail(TailBufferSize, ' ');
    std::int16_t tail_length = 0;
    dosfile::ReadCommandTail(tail, command_tail, tail_length);
    command_tail.resize(static_cast<std::size_t>(tail_length));
    if (command_tail.empty()) {
        return std::nullopt;
    }
    command_tail += ' ';
    return SplitCommandTail(command_tail, TypedTail(tail));
}

Request RequestOf(const dosfile::ProgramTail& tail) {
    if (tail.first_word_has_blank) {
        return Request::Operation;
    }
    const std::string first_word = FirstWord(TypedTail(tail));
    if (std::find(std::begin(UsageWords), std::end(UsageWords), first_word) != std::end(UsageWords)) {
        return Request::Usage;
    }
    return first_word == VersionWord ? Request::Version : Request::Operation;
}

namespace {

// The usage screen asked for: as an empty command line shows it, without
// the error line and the bell.
console::ExitStatus ShowAskedUsage(console::Console& console) {
    console.SetColours(console::Green, console::Black);
    console.ClearScreen();
    console::ShowUsage(console);
    return console::EndProgram();
}

console::ExitStatus ShowVersion(console::Console& console) {
    console.SetColours(console::Green, console::Black);
    console.ClearScreen();
    console.PrintText("talvek " TALVEK_VERSION, console::Line::End);
    console.PrintText(NoticeText);
    console.PrintText(" Licensed under the MIT License.", console::Line::End);
    return console::EndProgram();
}

console::ExitStatus RunFromTail(console::Console& console, const dosfile::ProgramTail& tail) {
    if (!NoticeIntact()) {
        return console::ExitStatus::Failure;
    }
    // DOS cannot hold a longer tail; cutting it would encrypt under a key
    // that nobody typed, so it is refused whole, whatever it asks.
    const std::size_t typed_length = tail.characters.empty() ? 0 : tail.characters.size() - 1;
    const bool tail_too_long = typed_length > dosfile::MaxTailLength;
    if (!tail_too_long) {
        switch (RequestOf(tail)) {
        case Request::Usage:
            return ShowAskedUsage(console);
        case Request::Version:
            return ShowVersion(console);
        case Request::Operation:
            break;
        }
    }
    ShowBanner(console);
    if (tail_too_long) {
        return console::ReportError(console, {"Command line is longer than 127 characters."});
    }

    // The file name is the first word up to its first blank, as DOS split
    // it; a name that holds one would be cut into another name and a
    // parameter, so it is refused before anything is read.
    if (tail.first_word_has_blank) {
        return console::ReportError(console, {"File name holds a blank: names with blanks cannot be given."});
    }

    const std::optional<dosfile::CommandTexts> texts = FormCommandTexts(tail);
    if (!texts) {
        return console::ReportError(console, {"No Command Line Parameters."});
    }
    return CheckTarget(console, *texts);
}

}  // namespace

console::ExitStatus RunProgram(console::Console& console, const dosfile::ProgramTail& tail) {
    // The operations take their buffers before they change a file, and the
    // ones that write catch a shortage in mid-run themselves; memory that
    // runs short anywhere else ends the run here with a report.
    try {
        return RunFromTail(console, tail);
    } catch (const std::bad_alloc&) {
        return console::ReportError(console, {"Insufficient memory."});
    }
}

}  // namespace frontend
