// SPDX-License-Identifier: MIT
// The frontend layer, at the top: start-up, the command line, the checks
// on the target, the dispatch to one operation, and main.cpp, which only
// calls in. It may use every layer below it: maintenance, cipher, dosfile
// and console.
//
// Start-up: the fixed texts, the banner, and the command line split into
// the texts that every operation works with.
#ifndef TALVEK_FRONTEND_STARTUP_H
#define TALVEK_FRONTEND_STARTUP_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/command_texts.h"
#include "dosfile/text_services.h"
#include "talvek_version.h"

namespace frontend {

inline constexpr std::string_view NoticeText = "Copyright (C) 2026 the TALVEK developers.";
inline constexpr std::string_view BannerTitle =
    "TALVEK (tm) V" TALVEK_SCREEN_VERSION " Binary Data Encryption/Decryption Utility.";

// Whether the notice text in the program is the one it was built with.
[[nodiscard]] bool NoticeIntact(std::string_view notice);
// The program's own notice, read where it is kept, so that the program holds
// the text once whoever asks.
[[nodiscard]] bool NoticeIntact();

void ShowBanner(console::Console& console);

// Splits a tail (with its appended blank) into name, path and parameter.
// typed_tail is the same tail in the bytes the user typed.
[[nodiscard]] dosfile::CommandTexts SplitCommandTail(const std::string& command_tail, const std::string& typed_tail);
void CapitaliseTargetName(std::string& target_name);

// The command texts of a tail, formed as the program forms them: the tail
// read into DOS's buffer and cut to its length, one blank appended, then
// split, the name kept in the bytes typed. Nothing for an empty tail.
[[nodiscard]] std::optional<dosfile::CommandTexts> FormCommandTexts(const dosfile::ProgramTail& tail);

// What a run is asked to do: an operation on a file, or, when the first
// word is "--help" or "-h", the usage screen, or, for "--version", the
// program's name, version and licence. Each of these ends with success.
enum class Request : std::uint8_t { Operation, Usage, Version };
[[nodiscard]] Request RequestOf(const dosfile::ProgramTail& tail);

// The whole run: banner, command line, then the one operation.
[[nodiscard]] console::ExitStatus RunProgram(console::Console& console, const dosfile::ProgramTail& tail);

}  // namespace frontend

#endif
