// Times "/o" answered "Y" on a 256 MiB file against `shred -n 3` of the same
// file on the same file system, in one run, and prints the ratio. Both
// write three passes and force each one to the device. "/o" runs in this
// process through RunSecureOverwrite and, when the program is built, also
// as `talvek <file> /o` with "y" on its standard input.
//
// Usage: overwrite_bench [folder] [rounds]; the folder defaults to the
// current one and must not be a RAM disk, or the syncs cost nothing.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "console/console.h"
#include "dosfile/command_texts.h"
#include "maintenance/overwrite.h"

namespace {

constexpr std::int64_t FileBytes = std::int64_t{256} * 1024 * 1024;

class AnswerYes : public console::KeySource {
public:
    std::optional<std::string> NextKey() override { return std::string("Y"); }
};

// A file of the full size with every byte written and on the disk, so that
// each contender starts from the same state.
bool MakeFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(std::size_t{1} << 20);
    for (std::size_t index = 0; index < block.size(); ++index) {
        block[index] = static_cast<char>(index * 31 + 7);
    }
    for (std::int64_t written = 0; written < FileBytes; written += static_cast<std::int64_t>(block.size())) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    if (!out) {
        return false;
    }
    sync();
    return true;
}

std::optional<double> TimeRunSecureOverwrite(const std::string& path) {
    bench::NoPresenter presenter;
    AnswerYes keys;
    console::Console console(presenter, keys);
    dosfile::CommandTexts texts;
    texts.command_tail = path + " /o ";
    texts.target_name = path;
    texts.target_path = path + '\0';
    texts.param_text = "/o ";
    texts.option_key = "/O ";
    const auto start = std::chrono::steady_clock::now();
    const console::ExitStatus status = maintenance::RunSecureOverwrite(console, texts, true);
    const auto stop = std::chrono::steady_clock::now();
    if (status != console::ExitStatus::Success) {
        return std::nullopt;
    }
    return bench::Seconds(stop - start);
}

struct Contender {
    const char* name;
    std::function<std::optional<double>(const std::string&)> run;
    std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string path = (folder / "overwrite_bench.dat").string();

    std::vector<Contender> contenders;
    contenders.push_back({"RunSecureOverwrite", TimeRunSecureOverwrite, {}});
    contenders.push_back({"shred -n 3",
                          [](const std::string& file) {
                              return bench::TimeProgram({"shred", "-n", "3", file});
                          },
                          {}});
    // The program's own binary takes part once it is built.
    const std::string binary = TALVEK_BINARY;
    if (access(binary.c_str(), X_OK) == 0) {
        contenders.push_back({"talvek /o",
                              [binary](const std::string& file) {
                                  return bench::TimeProgram({binary, file, "/o"}, "y");
                              },
                              {}});
    }
    for (int round = 0; round < rounds; ++round) {
        // Each round in another order, so that none always meets a warmer disk.
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& contender = contenders[(static_cast<std::size_t>(round) + turn) % contenders.size()];
            if (!MakeFile(path)) {
                std::fprintf(stderr, "cannot make %s\n", path.c_str());
                return 1;
            }
            const std::optional<double> seconds = contender.run(path);
            if (!seconds) {
                std::fprintf(stderr, "%s failed on %s\n", contender.name, path.c_str());
                std::filesystem::remove(path);
                return 1;
            }
            contender.seconds.push_back(*seconds);
        }
    }
    std::filesystem::remove(path);

    const double shred_median = bench::Median(contenders[1].seconds);
    std::printf("256 MiB, three passes each synced, median of %d rounds\n", rounds);
    for (const Contender& contender : contenders) {
        const double median = bench::Median(contender.seconds);
        std::printf("%-18s %7.3f s  %7.1f MB/s  %5.2fx the time of shred\n", contender.name, median,
                    3.0 * static_cast<double>(FileBytes) / 1e6 / median, median / shred_median);
    }
    std::printf("target: /o at most 0.60x the time of shred\n");
    return 0;
}
