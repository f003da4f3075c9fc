// SPDX-License-Identifier: MIT
// The transform's chunk rule: how a file is cut into the blocks that it
// reads and writes in place, at the 1-based positions that PositionedFile
// takes. It lives beside PositionedFile, below the operations, so that any
// of them can cut a file the same way.
#ifndef TALVEK_DOSFILE_CHUNK_PLAN_H
#define TALVEK_DOSFILE_CHUNK_PLAN_H

#include <cstdint>

namespace dosfile {

// Files below this size go in one chunk; larger ones in FullChunkSize.
inline constexpr std::int64_t WholeFileLimit = 32766;
inline constexpr std::int64_t FullChunkSize = 30000;

// ChunkSize is the size itself below 32,766 bytes, else 30,000; chunks 0 up
// to and including WholeChunks are taken, the last holding the remainder,
// which may be empty.
struct ChunkPlan {
    std::int64_t chunk_size = 0;
    std::int64_t whole_chunks = 0;

    [[nodiscard]] static constexpr ChunkPlan For(std::int64_t file_size) {
        ChunkPlan plan;
        plan.chunk_size = file_size < WholeFileLimit ? file_size : FullChunkSize;
        // An empty file has no chunk size to divide by; it has one empty chunk.
        plan.whole_chunks = plan.chunk_size == 0 ? 0 : file_size / plan.chunk_size;
        return plan;
    }
    [[nodiscard]] constexpr std::int64_t Position(std::int64_t chunk_index) const {
        return chunk_size * chunk_index + 1;
    }
    [[nodiscard]] constexpr std::int64_t LastChunkSize(std::int64_t file_size) const {
        return file_size - chunk_size * whole_chunks;
    }
};

}  // namespace dosfile

#endif
