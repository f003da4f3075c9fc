// The in-place transform: every byte of the file combined with one byte of
// the password's keystream, chunk by chunk, keeping size, date and time.
#ifndef TALVEK_CIPHER_TRANSFORM_H
#define TALVEK_CIPHER_TRANSFORM_H

#include <cstdint>

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/command_texts.h"

namespace cipher {

// Files below this size go in one chunk; larger ones in FullChunkSize.
inline constexpr std::int64_t WholeFileLimit = 32766;
inline constexpr std::int64_t FullChunkSize = 30000;

// The chunk rule shared by the transform and the overwrite: ChunkSize is
// the size itself below 32,766 bytes, else 30,000; chunks 0 up to and
// including WholeChunks, the last holding the remainder.
struct ChunkPlan {
    std::int64_t chunk_size = 0;
    std::int64_t whole_chunks = 0;
    [[nodiscard]] static ChunkPlan For(std::int64_t file_size);
    [[nodiscard]] std::int64_t Position(std::int64_t chunk_index) const { return chunk_size * chunk_index + 1; }
    [[nodiscard]] std::int64_t LastChunkSize(std::int64_t file_size) const {
        return file_size - chunk_size * whole_chunks;
    }
};

[[nodiscard]] console::ExitStatus TransformInPlace(console::Console& console, const dosfile::CommandTexts& texts);

}  // namespace cipher

#endif
