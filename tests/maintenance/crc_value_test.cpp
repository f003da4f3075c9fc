// SPDX-License-Identifier: MIT
// The fast check value against its literal block-by-block form.
#include "maintenance/crc_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "private/crc_block_xor.h"
#include "tests/maintenance/crc_reference.h"

namespace {

using maintenance::CrcBlockBytes;
using maintenance::CrcSum;
using maintenance_test::RandomBytes;
using maintenance_test::ReferenceCrc;

std::span<const std::uint8_t> Bytes(const std::string& text, std::size_t offset, std::size_t size) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + offset, size);
}

// Sizes around the block and word edges, where the stale word or byte of a
// short last block comes from the block before or from the zero start.
constexpr std::size_t EdgeSizes[] = {0,    1,    2,    3,    4094, 4095,  4096,  4097,  4098,
                                     4099, 8191, 8192, 8193, 8194, 12289, 65536, 65537, 70001};

TEST(CrcSum, OneBlockAtATimeMatchesTheLiteralForm) {
    for (std::size_t size : EdgeSizes) {
        SCOPED_TRACE(size);
        const std::string file = RandomBytes(size, static_cast<std::uint32_t>(size));
        CrcSum sum;
        std::size_t offset = 0;
        do {
            const std::size_t block = std::min(CrcBlockBytes, size - offset);
            sum.AddBlock(Bytes(file, offset, block));
            offset += block;
        } while (offset < size);
        EXPECT_EQ(sum.CrcValue(), ReferenceCrc(file));
    }
}

// Whole blocks in runs of several, then the short rest, as a reader of
// large blocks feeds them: through one reused buffer, at an odd address, so
// the rest must find the stale bytes of the block before it in the sum, not
// in the caller's buffer, which is overwritten after every run.
TEST(CrcSum, RunsOfWholeBlocksMatchTheLiteralForm) {
    constexpr std::size_t RunBlocks[] = {1, 3, 15};
    for (std::size_t size : EdgeSizes) {
        for (std::size_t run_blocks : RunBlocks) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", blocks per run " << run_blocks);
            const std::string file = RandomBytes(size, static_cast<std::uint32_t>(size * 7 + run_blocks));
            const std::size_t whole = size / CrcBlockBytes * CrcBlockBytes;
            std::vector<std::uint8_t> buffer(1 + run_blocks * CrcBlockBytes);
            const auto run_into_buffer = [&](std::size_t offset, std::size_t length) {
                std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xEE});
                const std::span<const std::uint8_t> run = Bytes(file, offset, length);
                std::copy(run.begin(), run.end(), buffer.begin() + 1);
                return std::span<const std::uint8_t>(buffer).subspan(1, length);
            };
            CrcSum sum;
            for (std::size_t offset = 0; offset < whole; offset += run_blocks * CrcBlockBytes) {
                sum.AddWholeBlocks(run_into_buffer(offset, std::min(whole - offset, run_blocks * CrcBlockBytes)));
            }
            if (whole < size || size == 0) {
                sum.AddBlock(run_into_buffer(whole, size - whole));
            }
            EXPECT_EQ(sum.CrcValue(), ReferenceCrc(file));
        }
    }
}

#if defined(__x86_64__)
// The program asks the processor itself; it must find AVX2 exactly where
// the compiler's own test does, or it would run a form the processor lacks
// or leave the faster one unused.
TEST(CrcForms, TheVectorFormIsChosenWhereTheProcessorRunsAvx2) {
    EXPECT_EQ(maintenance::crc_forms::VectorAddWholeBlocks() != nullptr, __builtin_cpu_supports("avx2") != 0);
}
#endif

// The sums above run in the vector form where the processor has one; the
// portable form must give the very same values.
TEST(CrcForms, TheVectorFormMatchesThePortableOne) {
    const maintenance::crc_forms::AddWholeBlocksForm vector_form = maintenance::crc_forms::VectorAddWholeBlocks();
    if (vector_form == nullptr) {
        GTEST_SKIP() << "this processor runs the portable form only";
    }
    constexpr std::size_t Blocks = 40;
    const std::string file = RandomBytes(Blocks * CrcBlockBytes, 99);
    const auto* blocks = reinterpret_cast<const std::uint8_t*>(file.data());
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{15}, Blocks}) {
        for (const std::uint16_t start : {std::uint16_t{0}, std::uint16_t{0xBEEF}}) {
            SCOPED_TRACE(testing::Message() << count << " blocks from " << start);
            EXPECT_EQ(vector_form(start, blocks, count),
                      maintenance::crc_forms::PortableAddWholeBlocks(start, blocks, count));
        }
    }
}

}  // namespace
