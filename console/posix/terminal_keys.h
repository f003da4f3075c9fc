// SPDX-License-Identifier: MIT
// Keys from standard input: one key at a time without echo from a terminal,
// cursor and function keys as DOS gives them, or the bytes of a pipe or a
// file as they come.
#ifndef TALVEK_CONSOLE_POSIX_TERMINAL_KEYS_H
#define TALVEK_CONSOLE_POSIX_TERMINAL_KEYS_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/console.h"

namespace console::posix {

// The DOS scan code of a key that a terminal sends as a sequence (the
// bytes after the Escape).
[[nodiscard]] std::optional<std::uint8_t> ScanCodeOf(std::string_view sequence);

// Raw mode while a key is awaited, the run's own modes (echo off) the rest
// of the time.
class TerminalKeys final : public KeySource {
public:
    KeyRead NextKey() override;
    void DiscardTypedAhead() override { discard_typed_ahead_ = true; }

private:
    bool discard_typed_ahead_ = false;
};

}  // namespace console::posix

#endif
