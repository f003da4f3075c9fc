// SPDX-License-Identifier: MIT
// Console key events as the keys that DOS programs read.
#include "win32/console_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Builds console key events by hand and checks which DOS key a decoder makes of them. A case is a
// sequence of events, and the answer to its last one is compared.
KEY_EVENT_RECORD Key(WORD virtual_key, wchar_t character, bool down = true, WORD scan = 0) {
    KEY_EVENT_RECORD event{};
    event.bKeyDown = down ? TRUE : FALSE;
    event.wRepeatCount = 1;
    event.wVirtualKeyCode = virtual_key;
    event.wVirtualScanCode = scan;
    event.uChar.UnicodeChar = character;
    return event;
}

TEST(KeyDecoder, CharactersInCodePage437AndOtherKeysAsScanCodes) {
    struct Case {
        const char* label;
        std::vector<KEY_EVENT_RECORD> events;
        std::optional<std::string> key;  // what the last event gives
    };
    // Braces make std::string{'\0', 59} two bytes, 0 and the scan code; parentheses would ask for
    // zero copies of a character. A character without a code page 437 form gives the first byte of
    // its UTF-8 form: E2 for the euro sign, F0 for the pair D83D DE00, which is U+1F600.
    const std::vector<Case> cases = {
        {"a letter", {Key('Y', L'y')}, "y"},
        {"Enter", {Key(VK_RETURN, L'\r')}, "\r"},
        {"Escape", {Key(VK_ESCAPE, L'\x1b')}, "\x1b"},
        {"an accented letter", {Key('E', L'\u00E9')}, "\x82"},
        {"no code page 437 form", {Key('E', L'\u20AC')}, "\xE2"},
        {"F1", {Key(VK_F1, 0)}, std::string{'\0', 59}},
        {"F12", {Key(VK_F12, 0)}, std::string{'\0', static_cast<char>(134)}},
        {"cursor up", {Key(VK_UP, 0)}, std::string{'\0', 72}},
        {"Delete", {Key(VK_DELETE, 0)}, std::string{'\0', 83}},
        {"another key without a character", {Key(VK_PAUSE, 0, true, 0x45)}, std::string{'\0', 0x45}},
        {"a release", {Key('Y', L'y', false)}, std::nullopt},
        {"Shift alone", {Key(VK_SHIFT, 0)}, std::nullopt},
        {"Alt and 227 on the keypad", {Key(VK_MENU, 0), Key(VK_MENU, L'\u03C0', false)}, "\xE3"},
        {"half a pair", {Key('X', wchar_t(0xD83D))}, std::nullopt},
        {"a whole pair", {Key('X', wchar_t(0xD83D)), Key('X', wchar_t(0xDE00))}, "\xF0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A decoder remembers the first half of a pair between events, so one shared by the cases
        // would carry "half a pair" into the next.
        console::win32::KeyDecoder decoder;
        std::optional<std::string> key;
        for (const KEY_EVENT_RECORD& event : c.events) {
            key = decoder.Take(event);
        }
        EXPECT_EQ(key, c.key);
    }
}

}  // namespace
