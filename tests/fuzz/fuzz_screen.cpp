// SPDX-License-Identifier: MIT
// Fuzz target: the screen model and the console operations fed arbitrary
// names, parameters, numbers, colours and cursor positions, in any order,
// with the error report and the usage screen among them. It checks that the
// cursor stays on the screen, that the numbers print in their fixed forms,
// that no byte of any text reaches the terminal's plain form or an attribute
// sequence as a control code, and that a name converted from UTF-8 shows as
// the very characters typed.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/cp437.h"
#include "console/devices.h"
#include "console/ending.h"
#include "tests/fuzz/fuzz_console.h"

namespace {

using fuzzing::Require;

std::string Glyphs(const std::string& bytes) {
    std::string text;
    for (const char byte : bytes) {
        console::AppendGlyph(text, static_cast<std::uint8_t>(byte));
    }
    return text;
}

void CheckNumberForms(std::int64_t number, std::uint16_t word) {
    const std::string digits =
        number < 0 ? std::to_string(number).substr(1) : std::to_string(static_cast<std::uint64_t>(number));
    Require(console::NumberText(number) == (number < 0 ? "-" : " ") + digits + " ", "the number print form");
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned rest = word;; rest /= 16) {
        hex.insert(hex.begin(), HexDigits[rest % 16]);
        if (rest < 16) {
            break;
        }
    }
    Require(console::HexText(word) == hex, "the hexadecimal form");
}

// What a typed UTF-8 name becomes: fewer or as many bytes, and where it was
// converted, the glyphs on the screen are the characters typed.
void CheckLocaleConversion(const std::string& typed) {
    const std::string converted = console::FromLocaleText(typed);
    Require(converted.size() <= typed.size(), "conversion never lengthens a text");
    bool plain = true;
    for (const char c : typed) {
        const auto byte = static_cast<std::uint8_t>(c);
        plain = plain && byte >= 0x20 && byte != 0x7F;
    }
    if (plain && converted != typed) {
        Require(Glyphs(converted) == typed, "a converted name shows as typed", typed);
    }
}

// The plain form holds only glyphs and line ends, and every attribute
// sequence is one well-formed colour setting.
void CheckTerminalForms(const console::Screen& screen) {
    const std::string text = console::PlainScreenText(screen);
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        Require(c == '\n' || (byte >= 0x20 && byte != 0x7F), "no control code in the plain form", text);
    }
    std::array<bool, 256> checked{};
    for (int row = 1; row <= console::Rows; ++row) {
        for (int column = 1; column <= console::Columns; ++column) {
            const std::uint8_t attribute = screen.At(row, column).attribute;
            if (checked[attribute]) {
                continue;
            }
            checked[attribute] = true;
            const std::string sequence = console::AttributeSequence(attribute);
            Require(sequence.size() >= 3 && sequence.starts_with("\x1b[") && sequence.back() == 'm',
                    "an attribute is one SGR sequence");
            for (std::size_t at = 2; at + 1 < sequence.size(); ++at) {
                Require((sequence[at] >= '0' && sequence[at] <= '9') || sequence[at] == ';',
                        "an SGR sequence holds digits and separators only", sequence);
            }
        }
    }
}

std::optional<int> MaybeInt(FuzzedDataProvider& input) {
    if (!input.ConsumeBool()) {
        return std::nullopt;
    }
    return input.ConsumeBool() ? input.ConsumeIntegral<int>() : input.ConsumeIntegralInRange(-2, 90);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    fuzzing::FuzzConsole fuzz_console;
    console::Console& console = fuzz_console.console;
    for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
        const console::Line line = input.ConsumeBool() ? console::Line::End : console::Line::Continue;
        switch (input.ConsumeIntegralInRange(0, 8)) {
        case 0: {
            const std::string text = input.ConsumeRandomLengthString(200);
            CheckLocaleConversion(text);
            console.PrintText(console::FromLocaleText(text), line);
            break;
        }
        case 1: {
            const auto number = input.ConsumeIntegral<std::int64_t>();
            CheckNumberForms(number, input.ConsumeIntegral<std::uint16_t>());
            console.PrintNumber(number, line);
            break;
        }
        case 2: {
            const int foreground =
                input.ConsumeBool() ? input.ConsumeIntegral<int>() : input.ConsumeIntegralInRange(0, 31);
            console.SetColours(foreground, MaybeInt(input));
            break;
        }
        case 3: {
            const std::optional<int> row = MaybeInt(input);
            const std::optional<int> column = MaybeInt(input);
            console.MoveCursor(row, column, input.ConsumeBool());
            break;
        }
        case 4:
            console.ClearScreen();
            break;
        case 5:
            console.SoundBell();
            break;
        case 6:
            fuzz_console.keys.Add(input.ConsumeRandomLengthString(2));
            static_cast<void>(console.ReadKey());
            break;
        case 7: {
            const std::string name = input.ConsumeRandomLengthString(130);
            const std::string parameter = input.ConsumeRandomLengthString(130);
            const console::ExitStatus status = console::ReportError(
                console, {"File ", name, input.ConsumeIntegral<std::int64_t>(), parameter, " not found."});
            Require(status == console::ExitStatus::Failure, "an error report ends with the error status");
            break;
        }
        default:
            static_cast<void>(console::ShowUsageAndExit(console));
            break;
        }
        const console::Screen& screen = console.screen();
        Require(screen.CursorRow() >= 1 && screen.CursorRow() <= console::Rows && screen.CursorColumn() >= 1 &&
                    screen.CursorColumn() <= console::Columns,
                "the cursor stays on the screen");
        Require(console.CurrentRow() >= 1 && console.CurrentRow() <= console::Rows, "the current row is a row");
    }
    CheckTerminalForms(console.screen());
    static_cast<void>(console.Finish());
    return 0;
}
