// SPDX-License-Identifier: MIT
// The chunk rule against chunks written out by hand, so that a wrong rule
// cannot agree with itself: the whole file below 32,766 bytes, else
// 30,000-byte chunks and a last one with the remainder, which may be empty.
#include "dosfile/chunk_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using dosfile::ChunkPlan;

// Every chunk the transform takes, as (1-based position, bytes), in the
// order it takes them.
using Chunks = std::vector<std::pair<std::int64_t, std::int64_t>>;

Chunks ChunksOf(std::int64_t size) {
    const ChunkPlan plan = ChunkPlan::For(size);
    Chunks chunks;
    for (std::int64_t index = 0; index <= plan.whole_chunks; ++index) {
        chunks.emplace_back(plan.Position(index),
                            index == plan.whole_chunks ? plan.LastChunkSize(size) : plan.chunk_size);
    }
    return chunks;
}

TEST(ChunkPlanTest, SmallFilesChunkByChunk) {
    struct Case {
        std::int64_t size;
        Chunks chunks;
    };
    const Case cases[] = {
        {0, {{1, 0}}},
        {1, {{1, 1}, {2, 0}}},
        {29999, {{1, 29999}, {30000, 0}}},
        {30000, {{1, 30000}, {30001, 0}}},
        {30001, {{1, 30001}, {30002, 0}}},
        {32765, {{1, 32765}, {32766, 0}}},
        {32766, {{1, 30000}, {30001, 2766}}},
        {59999, {{1, 30000}, {30001, 29999}}},
        {60000, {{1, 30000}, {30001, 30000}, {60001, 0}}},
        {60001, {{1, 30000}, {30001, 30000}, {60001, 1}}},
        {89999, {{1, 30000}, {30001, 30000}, {60001, 29999}}},
        {90001, {{1, 30000}, {30001, 30000}, {60001, 30000}, {90001, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(ChunksOf(c.size), c.chunks);
    }
}

// Large files, where a position no longer fits in 32 bits: the chunk
// size, how many full chunks there are, and where the last one stands.
TEST(ChunkPlanTest, LargeFilesAboveFourGibibytes) {
    struct Case {
        std::int64_t size;
        std::int64_t whole_chunks;
        std::int64_t last_position;
        std::int64_t last_size;
    };
    const Case cases[] = {
        {3'000'017, 100, 3'000'001, 17},
        {4'294'967'295, 143'165, 4'294'950'001, 17'295},
        {4'294'967'296, 143'165, 4'294'950'001, 17'296},
        {4'294'967'297, 143'165, 4'294'950'001, 17'297},
        {4'294'979'999, 143'165, 4'294'950'001, 29'999},
        {4'294'980'000, 143'166, 4'294'980'001, 0},
        {4'294'980'001, 143'166, 4'294'980'001, 1},
        {5'368'709'127, 178'956, 5'368'680'001, 29'127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const ChunkPlan plan = ChunkPlan::For(c.size);
        EXPECT_EQ(plan.chunk_size, 30000);
        EXPECT_EQ(plan.whole_chunks, c.whole_chunks);
        EXPECT_EQ(plan.Position(0), 1);
        EXPECT_EQ(plan.Position(1), 30001);
        EXPECT_EQ(plan.Position(plan.whole_chunks), c.last_position);
        EXPECT_EQ(plan.LastChunkSize(c.size), c.last_size);
    }
}

}  // namespace
