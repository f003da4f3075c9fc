// SPDX-License-Identifier: MIT
// The "/c" option: the file's 16-bit check value.
#ifndef TALVEK_MAINTENANCE_CRC_CHECK_H
#define TALVEK_MAINTENANCE_CRC_CHECK_H

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/command_texts.h"

namespace maintenance {

[[nodiscard]] console::ExitStatus RunCrcCheck(console::Console& console, const dosfile::CommandTexts& texts);

}  // namespace maintenance

#endif
