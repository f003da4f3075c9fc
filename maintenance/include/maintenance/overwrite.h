// SPDX-License-Identifier: MIT
// The maintenance layer: the check value of "/c", the overwrite and
// delete of "/o" and "/d", the "/ca" report and the attribute options. It
// may use the cipher layer (the keystream of the last overwrite pass), the
// dosfile and the console layers.
//
// The "/o" and "/d" options: three confirmed overwrite passes, then for
// "/d" the deletion of the file and of a placeholder.
#ifndef TALVEK_MAINTENANCE_OVERWRITE_H
#define TALVEK_MAINTENANCE_OVERWRITE_H

#include <cstdint>

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/command_texts.h"

namespace maintenance {

// What follows the three passes: "/o" keeps the file, "/d" deletes it.
enum class Overwrite : std::uint8_t { Only, ThenDelete };

[[nodiscard]] console::ExitStatus RunSecureOverwrite(console::Console& console, const dosfile::CommandTexts& texts,
                                                     Overwrite overwrite);

// The length of every write of a pass but the last, where the file system
// keeps the file in blocks of block_size bytes (0 when it does not say).
[[nodiscard]] std::int64_t PassWriteSize(std::int64_t block_size);

}  // namespace maintenance

#endif
