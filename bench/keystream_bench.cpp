// SPDX-License-Identifier: MIT
// The in-memory rate of the transform's byte loop, side by side with the
// literal reference form of the generator, with a plain exclusive-or of
// the same buffer, which is as fast as memory lets any byte loop go, and
// with a chase through a table of 64 pointers, one dependent load from the
// nearest cache per step: the keystream's serial chain is one such load per
// byte, so no form of it can go faster than the chase.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "cipher/keystream.h"
#include "tests/cipher/reference_keystream.h"

namespace {

// One chunk of the transform.
constexpr std::size_t BufferBytes = 30000;

// Where each run starts: a printable password, whose values all stay from
// 0 to 999,999,999 (every password of printable characters does), or a
// table filled by hand with any 32-bit values, the rarer path for negative
// and large values. A seeded table is advanced past the early steps.
enum class Start { PlainPassword, AnyValues };

cipher::KeyTable StartTable(Start start) {
    cipher::KeyTable table;
    cipher::SeedKeyTable(table, "correct horse ");
    for (int step = 0; step < 100; ++step) {
        static_cast<void>(cipher::NextKeyValue(table));
    }
    if (start == Start::AnyValues) {
        std::uint32_t value = 12345;
        for (std::size_t cell = 1; cell <= 97; ++cell) {
            value = value * 1103515245U + 12345U;
            table.cells[cell] = static_cast<std::int32_t>(value);
        }
        table.cells[100] = -7;
    }
    return table;
}

// A seeded table runs on across iterations; a hand-filled one starts again
// each time, since the values come back into the range after a while.
void FastForm(benchmark::State& state, Start start) {
    std::vector<std::uint8_t> buffer(BufferBytes, 0x5A);
    const cipher::KeyTable first = StartTable(start);
    cipher::KeyTable table = first;
    for (auto _ : state) {
        if (start == Start::AnyValues) {
            table = first;
        }
        cipher::ApplyKeystream(table, buffer);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BufferBytes));
}

// The keystream drawn into a buffer without reading it, as the transform's
// second thread draws it ahead: a group of sixteen chunks at a time.
constexpr std::size_t GroupBytes = 16 * BufferBytes;

void DrawnForm(benchmark::State& state) {
    std::vector<std::uint8_t> buffer(GroupBytes);
    cipher::KeyTable table = StartTable(Start::PlainPassword);
    for (auto _ : state) {
        cipher::DrawKeystream(table, buffer);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(GroupBytes));
}

void ReferenceForm(benchmark::State& state, Start start) {
    std::vector<std::uint8_t> buffer(BufferBytes, 0x5A);
    const cipher::KeyTable first = StartTable(start);
    cipher::KeyTable table = first;
    cipher_reference::ReferenceGenerator generator(table);
    for (auto _ : state) {
        if (start == Start::AnyValues) {
            table = first;
        }
        for (std::uint8_t& byte : buffer) {
            byte ^= static_cast<std::uint8_t>(static_cast<std::uint32_t>(generator.Next()) & 0xFFU);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BufferBytes));
}

// The same buffer combined with a keystream drawn beforehand, as the
// transform combines a chunk: the rate that memory alone allows.
void PlainXor(benchmark::State& state) {
    std::vector<std::uint8_t> buffer(BufferBytes, 0x5A);
    std::vector<std::uint8_t> keystream(BufferBytes, 0x3C);
    for (auto _ : state) {
        cipher::CombineWith(buffer, keystream);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BufferBytes));
}

// As many steps as a chunk has bytes through a cycle of 64 slots of the
// shuffle table's shape, in an order that the processor cannot foresee.
void PointerChase(benchmark::State& state) {
    struct Slot {
        Slot* next;
        std::uint32_t value;
    };
    alignas(64) std::array<Slot, 64> slots{};
    std::array<std::size_t, 64> order{};
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin() + 1, order.end(), std::mt19937(7));
    for (std::size_t place = 0; place < order.size(); ++place) {
        slots[order[place]].next = &slots[order[(place + 1) % order.size()]];
    }
    Slot* slot = &slots[0];
    for (auto _ : state) {
        for (std::size_t step = 0; step < BufferBytes; ++step) {
            slot = slot->next;
        }
        benchmark::DoNotOptimize(slot);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BufferBytes));
}

void PrintRatio(const bench::MedianReporter& reporter, const char* label, const std::string& numerator,
                const std::string& denominator) {
    if (const std::optional<double> ratio = reporter.Ratio(numerator, denominator)) {
        std::printf("  %-36s %8.2fx\n", label, *ratio);
    }
}

void PrintRatios(const bench::MedianReporter& reporter) {
    std::printf("\nIn-memory rates (median of the repetitions) and ratios:\n");
    for (const auto& [name, rate] : reporter.Medians()) {
        std::printf("  %-28s %9.1f MB/s\n", name.c_str(), rate / 1e6);
    }
    PrintRatio(reporter, "fast / reference, printable password", "Fast/printable", "Reference/printable");
    PrintRatio(reporter, "fast / reference, any 32-bit values", "Fast/any-values", "Reference/any-values");
    PrintRatio(reporter, "fast / plain xor, printable password", "Fast/printable", "PlainXor");
    // A rate over a rate: the chase's steps per second over the bytes per
    // second, which is the keystream's time per byte over a step's.
    PrintRatio(reporter, "drawn / combined, printable password", "Drawn/printable", "Fast/printable");
    PrintRatio(reporter, "drawn, per byte / per chase step", "PointerChase", "Drawn/printable");
    PrintRatio(reporter, "combined, per byte / per chase step", "PointerChase", "Fast/printable");
    std::printf("  target: drawn, at most 1.35x a chase step per byte\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Repeated and interleaved, so that a busy moment of the machine does not
    // fall on one form only; the ratios are of the medians.
    const auto repeated = [](benchmark::internal::Benchmark* benchmark) {
        benchmark->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.2);
    };
    repeated(benchmark::RegisterBenchmark("Fast/printable", FastForm, Start::PlainPassword));
    repeated(benchmark::RegisterBenchmark("Drawn/printable", DrawnForm));
    repeated(benchmark::RegisterBenchmark("Reference/printable", ReferenceForm, Start::PlainPassword));
    repeated(benchmark::RegisterBenchmark("Fast/any-values", FastForm, Start::AnyValues));
    repeated(benchmark::RegisterBenchmark("Reference/any-values", ReferenceForm, Start::AnyValues));
    repeated(benchmark::RegisterBenchmark("PlainXor", PlainXor));
    repeated(benchmark::RegisterBenchmark("PointerChase", PointerChase));
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int argument_count = static_cast<int>(arguments.size());
    benchmark::Initialize(&argument_count, arguments.data());
    bench::MedianReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
