// SPDX-License-Identifier: MIT
// The cipher layer: the password-keyed keystream generator, the thread that
// draws it ahead, and the in-place transform. It may use the dosfile and
// console layers.
//
// The in-place transform: every byte of the file combined with one byte of
// the password's keystream, chunk by chunk, keeping size, date and time.
#ifndef TALVEK_CIPHER_TRANSFORM_H
#define TALVEK_CIPHER_TRANSFORM_H

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/command_texts.h"

namespace cipher {

// Rewrites the target under the password in ParamText, in the chunks of
// dosfile::ChunkPlan.
[[nodiscard]] console::ExitStatus TransformInPlace(console::Console& console, const dosfile::CommandTexts& texts);

}  // namespace cipher

#endif
