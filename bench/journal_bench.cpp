// SPDX-License-Identifier: MIT
// How fast someone who may read a journal can test guessed passwords
// against its check value, side by side with testing them against the
// file itself (seeding the keystream and drawing the first 16 bytes, to
// hold them against a known beginning such as a file format's header):
// the journal is an oracle, and this tells how much it adds to the one
// that the file already is.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "cipher/journal.h"
#include "cipher/keystream.h"

namespace {

// A different guess each time, of a password's usual length.
std::string Guess(std::uint64_t number) {
    std::string text = "guess-";
    for (int digit = 0; digit < 8; ++digit) {
        text += static_cast<char>('a' + (number >> (4 * digit)) % 16);
    }
    return text + ' ';
}

void AgainstTheJournal(benchmark::State& state) {
    const cipher::JournalSalt salt{7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2};
    std::uint64_t number = 0;
    for (auto _ : state) {
        const cipher::JournalKey key = cipher::DeriveJournalKey(Guess(++number), salt);
        benchmark::DoNotOptimize(cipher::PasswordCheck(key));
    }
    state.SetItemsProcessed(state.iterations());
}

void AgainstTheFile(benchmark::State& state) {
    std::array<std::uint8_t, 16> start{};
    std::uint64_t number = 0;
    for (auto _ : state) {
        cipher::KeyTable table;
        cipher::SeedKeyTable(table, Guess(++number));
        cipher::DrawKeystream(table, start);
        benchmark::DoNotOptimize(start.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void PrintRates(const bench::MedianReporter& reporter) {
    const std::map<std::string, double>& medians = reporter.Medians();
    const std::optional<double> ratio = reporter.Ratio("Journal", "File");
    if (!ratio) {
        return;
    }
    std::printf("\nGuesses a second on one core (median of the repetitions):\n");
    std::printf("  against a journal's check value %12.0f\n", medians.at("Journal"));
    std::printf("  against the file's first bytes  %12.0f\n", medians.at("File"));
    std::printf("  journal / file                  %12.2fx\n", *ratio);
}

}  // namespace

int main(int argc, char** argv) {
    const auto repeated = [](benchmark::internal::Benchmark* benchmark) {
        benchmark->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.2);
    };
    repeated(benchmark::RegisterBenchmark("Journal", AgainstTheJournal));
    repeated(benchmark::RegisterBenchmark("File", AgainstTheFile));
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int argument_count = static_cast<int>(arguments.size());
    benchmark::Initialize(&argument_count, arguments.data());
    bench::MedianReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRates(reporter);
    benchmark::Shutdown();
    return 0;
}
