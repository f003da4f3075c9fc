// Times "/o" answered "Y" on a 256 MiB file against `shred -n 3` of the same
// file on the same file system, in one run, and prints the ratio. Both
// write three passes and force each one to the device.
//
// Usage: overwrite_bench [folder] [rounds]; the folder defaults to the
// current one and must not be a RAM disk, or the syncs cost nothing.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "dosfile/command_texts.h"
#include "maintenance/overwrite.h"

extern char** environ;

namespace {

constexpr std::int64_t FileBytes = std::int64_t{256} * 1024 * 1024;

class NoPresenter : public console::Presenter {
public:
    void Update(const console::Screen&) override {}
    void Flush(const console::Screen&) override {}
    void Finish(const console::Screen&) override {}
};

class AnswerYes : public console::KeySource {
public:
    std::optional<std::string> NextKey() override { return std::string("Y"); }
};

// A file of the full size with every byte written and on the disk, so that
// both contenders start from the same state.
bool MakeFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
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

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

std::optional<double> TimeOverwrite(const std::string& path) {
    NoPresenter presenter;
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
    return Seconds(stop - start);
}

std::optional<double> TimeShred(const std::string& path) {
    std::string program = "shred";
    std::string passes = "-n";
    std::string count = "3";
    std::string target = path;
    char* argv[] = {program.data(), passes.data(), count.data(), target.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "shred", nullptr, nullptr, argv, environ) != 0) {
        return std::nullopt;
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid || !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        return std::nullopt;
    }
    return Seconds(std::chrono::steady_clock::now() - start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string path = (folder / "overwrite_bench.dat").string();

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so that neither always meets a warmer disk.
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours_now = (round + turn) % 2 == 0;
            if (!MakeFile(path)) {
                std::fprintf(stderr, "cannot make %s\n", path.c_str());
                return 1;
            }
            const std::optional<double> seconds = ours_now ? TimeOverwrite(path) : TimeShred(path);
            if (!seconds) {
                std::fprintf(stderr, "%s failed on %s\n", ours_now ? "the overwrite" : "shred", path.c_str());
                std::filesystem::remove(path);
                return 1;
            }
            (ours_now ? ours : theirs).push_back(*seconds);
            std::printf("round %d  %-14s %7.3f s  %7.1f MB/s\n", round + 1, ours_now ? "talvek /o" : "shred -n 3",
                        *seconds, 3.0 * static_cast<double>(FileBytes) / 1e6 / *seconds);
        }
    }
    std::filesystem::remove(path);

    const double ours_median = Median(ours);
    const double theirs_median = Median(theirs);
    std::printf("\n256 MiB, three synced passes, median of %d rounds\n", rounds);
    std::printf("talvek /o      %7.3f s\n", ours_median);
    std::printf("shred -n 3     %7.3f s\n", theirs_median);
    std::printf("ratio          %7.2fx  (target at most 0.60x)\n", ours_median / theirs_median);
    return 0;
}
