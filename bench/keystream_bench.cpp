// The in-memory rate of the transform's byte loop, side by side with the
// literal reference form of the generator and with a plain exclusive-or of
// the same buffer, which is as fast as memory lets any byte loop go.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cipher/keystream.h"
#include "tests/cipher/reference_keystream.h"

namespace {

// One chunk of the transform.
constexpr std::size_t BufferBytes = 30000;

// A password of printable characters, and one whose characters of 131 and
// more take the generator's cells out of the 0..999,999,999 range.
constexpr std::string_view PlainPassword = "correct horse ";
constexpr std::string_view HighPassword = "\xFF\xE3\x83\xA0\xC7\xFE ";

void FastForm(benchmark::State& state, std::string_view password) {
    std::vector<std::uint8_t> buffer(BufferBytes, 0x5A);
    cipher::KeyTable table;
    cipher::SeedKeyTable(table, password);
    for (auto _ : state) {
        cipher::ApplyKeystream(table, buffer);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * static_cast<std::int64_t>(BufferBytes)));
}

void ReferenceForm(benchmark::State& state, std::string_view password) {
    std::vector<std::uint8_t> buffer(BufferBytes, 0x5A);
    cipher::KeyTable table;
    cipher_reference::ReferenceGenerator generator(table);
    generator.Seed(password);
    for (auto _ : state) {
        for (std::uint8_t& byte : buffer) {
            byte ^= static_cast<std::uint8_t>(static_cast<std::uint32_t>(generator.Next()) & 0xFFU);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * static_cast<std::int64_t>(BufferBytes)));
}

void PlainXor(benchmark::State& state) {
    std::vector<std::uint8_t> buffer(BufferBytes, 0x5A);
    std::uint8_t key = 0x3C;
    for (auto _ : state) {
        for (std::uint8_t& byte : buffer) {
            byte ^= key;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        key = static_cast<std::uint8_t>(key + 1);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * static_cast<std::int64_t>(BufferBytes)));
}

// Keeps each run's rate beside the console output, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end() && run.run_type == Run::RT_Iteration) {
                rates_[run.benchmark_name()] = found->second.value;
            }
        }
    }

    void PrintRatios() const {
        std::printf("\nIn-memory rates (MB/s) and ratios:\n");
        for (const auto& [name, rate] : rates_) {
            std::printf("  %-28s %9.1f MB/s\n", name.c_str(), rate / 1e6);
        }
        PrintRatio("fast / reference, plain password", "Fast/plain", "Reference/plain");
        PrintRatio("fast / reference, high password", "Fast/high", "Reference/high");
        PrintRatio("fast / plain xor, plain password", "Fast/plain", "PlainXor");
        PrintRatio("fast / plain xor, high password", "Fast/high", "PlainXor");
    }

private:
    void PrintRatio(const char* label, const std::string& numerator, const std::string& denominator) const {
        const auto top = rates_.find(numerator);
        const auto bottom = rates_.find(denominator);
        if (top != rates_.end() && bottom != rates_.end() && bottom->second > 0) {
            std::printf("  %-36s %8.2fx\n", label, top->second / bottom->second);
        }
    }

    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("Fast/plain", FastForm, PlainPassword);
    benchmark::RegisterBenchmark("Fast/high", FastForm, HighPassword);
    benchmark::RegisterBenchmark("Reference/plain", ReferenceForm, PlainPassword);
    benchmark::RegisterBenchmark("Reference/high", ReferenceForm, HighPassword);
    benchmark::RegisterBenchmark("PlainXor", PlainXor);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
