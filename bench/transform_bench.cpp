// SPDX-License-Identifier: MIT
// The in-place transform of a 1 GiB file in the page cache, run in this
// process, against the in-memory keystream rate for the same bytes: the
// difference is what the chunked reads and writes, the existence tests and
// the screen cost. Usage: transform_bench [folder] [MiB]; the folder should
// be on a real file system (default: the temporary folder).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cipher/keystream.h"
#include "cipher/transform.h"
#include "console/console.h"
#include "dosfile/chunk_plan.h"
#include "dosfile/command_texts.h"

namespace {

namespace fs = std::filesystem;

// Discards what the console hands it, so a timed run pays for the console's own work but not for a
// terminal.
class SilentPresenter : public console::Presenter {
public:
    void Update(const console::Screen&) override {}
    void Flush(const console::Screen&) override {}
    void Finish(const console::Screen&) override {}
};

class NoKeys : public console::KeySource {
public:
    console::KeyRead NextKey() override { return std::nullopt; }
};

// Seeds both the in-memory pass and the file transform, so the two compare the same work; the
// trailing space belongs to it.
constexpr std::string_view Password = "correct horse ";

double SecondsOf(const std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller keeps the order of rounds. It needs at least one value; three
// give index 1, the middle one.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A linear congruential generator from a fixed start, so each run gets the same bytes. The top
// eight bits are taken because the low bits of such a generator repeat after short periods.
std::vector<std::uint8_t> Sample(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::uint8_t& byte : bytes) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        byte = static_cast<std::uint8_t>(state >> 56U);
    }
    return bytes;
}

// The keystream over the bytes in memory, in the transform's chunks.
double InMemorySeconds(std::vector<std::uint8_t>& bytes) {
    // Seeded afresh on each call and before the clock starts, so seeding is not timed.
    cipher::KeyTable table;
    cipher::SeedKeyTable(table, Password);
    const auto start = std::chrono::steady_clock::now();
    const dosfile::ChunkPlan plan = dosfile::ChunkPlan::For(static_cast<std::int64_t>(bytes.size()));
    // One table runs on through all chunks, so they must be taken in order. The last may be short:
    // 1 GiB in chunks of 30,000 bytes is 35,791 full ones and one of 11,824.
    for (std::size_t offset = 0; offset < bytes.size(); offset += static_cast<std::size_t>(plan.chunk_size)) {
        const std::size_t length = std::min(bytes.size() - offset, static_cast<std::size_t>(plan.chunk_size));
        cipher::ApplyKeystream(table, std::span(bytes).subspan(offset, length));
    }
    return SecondsOf(start);
}

// Gives the time even when the transform fails, so the caller must look at completed before
// relying on it.
double TransformSeconds(const fs::path& file, bool& completed) {
    SilentPresenter presenter;
    NoKeys keys;
    console::Console console(presenter, keys);
    for (int row = 1; row <= 4; ++row) {
        console.PrintText("", console::Line::End);
    }
    dosfile::CommandTexts texts;
    texts.target_name = file.filename().string();
    // The path carries an explicit zero byte as its last character, while target_name is the file
    // name without its folder.
    texts.target_path = file.string() + '\0';
    texts.param_text = std::string(Password);
    texts.command_tail = texts.target_name + " " + texts.param_text;
    texts.option_key = texts.param_text;
    const auto start = std::chrono::steady_clock::now();
    completed = cipher::TransformInPlace(console, texts) == console::ExitStatus::Success;
    return SecondsOf(start);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const std::size_t mebibytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    const std::size_t size = mebibytes << 20U;
    const fs::path file = folder / "talvek-transform-bench.bin";

    std::vector<std::uint8_t> bytes = Sample(size);
    {
        // The inner block closes the stream, so the data has left its buffer before the first
        // transform opens the file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Taken before the rounds, because InMemorySeconds changes bytes in place and the final check
    // needs the first content.
    const std::vector<std::uint8_t> original = bytes;

    // Warm the page cache and the code once, then take the median of a few
    // rounds, each timing the three side by side.
    bool completed = false;
    // Two runs, not one: the first encrypts and the second restores, so round one starts from the
    // plain file. An odd number would swap what the encrypt and restore times mean.
    TransformSeconds(file, completed);
    TransformSeconds(file, completed);
    constexpr int Rounds = 3;
    std::vector<double> memory_times;
    std::vector<double> encrypt_times;
    std::vector<double> restore_times;
    bool restored = true;
    for (int round = 0; round < Rounds; ++round) {
        memory_times.push_back(InMemorySeconds(bytes));
        encrypt_times.push_back(TransformSeconds(file, completed));
        restored = restored && completed;
        restore_times.push_back(TransformSeconds(file, completed));
        restored = restored && completed;
    }
    // One failed run keeps this false and skips the read. Otherwise the file must equal the
    // original byte for byte, checked before it is removed.
    restored = restored && [&] {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> back(size);
        in.read(reinterpret_cast<char*>(back.data()), static_cast<std::streamsize>(back.size()));
        return back == original;
    }();
    fs::remove(file);
    const double memory = Median(memory_times);
    const double encrypt = Median(encrypt_times);
    const double restore = Median(restore_times);

    const double megabytes = static_cast<double>(size) / 1e6;
    std::printf("%zu MiB in %s, median of %d rounds\n", mebibytes, folder.string().c_str(), Rounds);
    std::printf("  in memory, 30,000-byte chunks   %7.3f s  %7.1f MB/s\n", memory, megabytes / memory);
    std::printf("  transform in place (encrypt)    %7.3f s  %7.1f MB/s\n", encrypt, megabytes / encrypt);
    std::printf("  transform in place (restore)    %7.3f s  %7.1f MB/s\n", restore, megabytes / restore);
    // Two file passes against two in-memory ones: 1.2 s and 1.0 s over a memory time of 1.0 s give
    // 2.2 / 2, or 1.10x.
    std::printf("  end to end / in memory          %7.2fx  (target at most 1.15x)\n",
                (encrypt + restore) / (2 * memory));
    std::printf("  file restored                   %s\n", restored ? "yes" : "NO");
    // The exit status tells only whether the file came back; missing the speed target does not
    // change it.
    return restored ? 0 : 1;
}
