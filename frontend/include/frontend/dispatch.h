// SPDX-License-Identifier: MIT
// The checks on the target file and the choice of the one operation.
#ifndef TALVEK_FRONTEND_DISPATCH_H
#define TALVEK_FRONTEND_DISPATCH_H

#include <cstdint>

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/command_texts.h"

namespace frontend {

[[nodiscard]] console::ExitStatus CheckTarget(console::Console& console, const dosfile::CommandTexts& texts);
[[nodiscard]] console::ExitStatus DispatchParameter(console::Console& console, const dosfile::CommandTexts& texts,
                                                    std::uint16_t file_attributes);
[[nodiscard]] console::ExitStatus CheckPassword(console::Console& console, const dosfile::CommandTexts& texts);

// The password as the refusal shows it: one '*' a character, the final
// blank kept, so the message keeps its length and layout.
[[nodiscard]] std::string MaskedPassword(const std::string& param_text);

}  // namespace frontend

#endif
