// SPDX-License-Identifier: MIT
// Virtual-key codes and typed characters as DOS keys.
#include "win32/console_keys.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "console/cp437.h"

namespace console::win32 {

namespace {

// The scan codes that the PC BIOS gives for the keys without a character.
std::optional<std::uint8_t> ScanCodeOf(WORD virtual_key) {
    // Pairs one virtual key with the number that Take sends as the second byte of the key. The
    // number is unsigned because F11 and F12 lie above 127.
    struct Entry {
        WORD virtual_key;
        std::uint8_t scan;
    };
    // The numbers cannot be computed from the virtual keys: F1 to F10 run from 59 to 68, but F11
    // jumps to 133.
    static constexpr Entry Table[] = {
        {VK_UP, 72},    {VK_DOWN, 80}, {VK_LEFT, 75},   {VK_RIGHT, 77},  {VK_HOME, 71}, {VK_END, 79},
        {VK_PRIOR, 73}, {VK_NEXT, 81}, {VK_INSERT, 82}, {VK_DELETE, 83}, {VK_F1, 59},   {VK_F2, 60},
        {VK_F3, 61},    {VK_F4, 62},   {VK_F5, 63},     {VK_F6, 64},     {VK_F7, 65},   {VK_F8, 66},
        {VK_F9, 67},    {VK_F10, 68},  {VK_F11, 133},   {VK_F12, 134},
    };
    for (const Entry& entry : Table) {
        if (entry.virtual_key == virtual_key) {
            return entry.scan;
        }
    }
    return std::nullopt;
}

// Keys that only change what other keys mean.
bool IsModifier(WORD virtual_key) {
    switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
        return true;
    default:
        return false;
    }
}

// Converts one UTF-16 unit, or the two of a surrogate pair, into a key of exactly one byte. A code
// point takes at most four bytes in UTF-8, so the buffer has room to spare.
std::string CharacterKey(const wchar_t* units, int count) {
    std::array<char, 8> utf8{};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, units, count, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    if (length <= 0) {
        return std::string(1, '?');
    }
    const std::string converted = FromLocaleText(std::string_view(utf8.data(), static_cast<std::size_t>(length)));
    // The result must stay one byte long, since a key of two bytes means 0 and a scan code. For
    // the euro sign, E2 82 AC in UTF-8, a conversion of any other length gives E2.
    return converted.size() == 1 ? converted : std::string(1, utf8[0]);
}

}  // namespace

// Filters out releases first, then joins surrogates, then prefers a typed character, and turns to
// scan codes last. An empty result makes ReadConsoleKey wait for the next event.
std::optional<std::string> KeyDecoder::Take(const KEY_EVENT_RECORD& event) {
    const wchar_t unit = event.uChar.UnicodeChar;
    // A character typed as Alt and digits on the keypad arrives with the
    // release of Alt.
    const bool composed = event.bKeyDown == 0 && event.wVirtualKeyCode == VK_MENU && unit != 0;
    if (event.bKeyDown == 0 && !composed) {
        return std::nullopt;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_surrogate_ = unit;
        return std::nullopt;
    }
    // U+1F600 comes as two events, D83D and then DE00. The first was stored by the branch above
    // and the second completes the pair here.
    if (unit >= 0xDC00 && unit <= 0xDFFF && high_surrogate_ != 0) {
        const wchar_t pair[] = {high_surrogate_, unit};
        high_surrogate_ = 0;
        return CharacterKey(pair, 2);
    }
    // Another key press drops a stored half, so it cannot join a later character. Plain releases
    // return earlier and leave it in place between the two halves.
    high_surrogate_ = 0;
    if (unit != 0) {
        return CharacterKey(&unit, 1);
    }
    if (const std::optional<std::uint8_t> scan = ScanCodeOf(event.wVirtualKeyCode)) {
        // The braces build a string of two chars; a literal read as a C string would end at the
        // leading 0.
        return std::string{'\0', static_cast<char>(*scan)};
    }
    // Shift and its like have hardware scan codes too, so without this test pressing one alone
    // would count as a key. A code above 0xFF would not fit the single byte.
    if (IsModifier(event.wVirtualKeyCode) || event.wVirtualScanCode == 0 || event.wVirtualScanCode > 0xFF) {
        return std::nullopt;
    }
    return std::string{'\0', static_cast<char>(event.wVirtualScanCode)};
}

}  // namespace console::win32
