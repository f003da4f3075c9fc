// Times "/o" answered "Y" on a 256 MiB file against `shred -n 3` of the same
// file on the same file system, in one run, and prints the ratio. Both
// write three passes and force each one to the device.
//
// Usage: overwrite_bench [folder] [rounds] [talvek binary]; the folder
// defaults to the current one and must not be a RAM disk, or the syncs cost
// nothing. With a binary, its "/o" run with "y" on standard input is timed
// as a third contender.
#include <fcntl.h>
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
#include <functional>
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

// Runs a program to its end; standard input gets the given text and
// standard output goes nowhere, so no terminal slows it down.
std::optional<double> TimeProgram(std::vector<std::string> arguments, const std::string& input) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int input_pipe[2];
    if (pipe(input_pipe) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input_pipe[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input_pipe[0]);
    const bool fed = write(input_pipe[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(input_pipe[1]);
    if (spawned != 0) {
        return std::nullopt;
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid || !fed || !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        return std::nullopt;
    }
    return Seconds(std::chrono::steady_clock::now() - start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Contender {
    const char* label;
    std::function<std::optional<double>(const std::string&)> run;
    std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string path = (folder / "overwrite_bench.dat").string();

    std::vector<Contender> contenders;
    contenders.push_back({"talvek /o", TimeOverwrite, {}});
    contenders.push_back({"shred -n 3",
                          [](const std::string& file) {
                              return TimeProgram({"shred", "-n", "3", file}, "");
                          },
                          {}});
    if (argc > 3) {
        const std::string binary = argv[3];
        contenders.push_back({"talvek binary",
                              [binary](const std::string& file) {
                                  return TimeProgram({binary, file, "/o"}, "y");
                              },
                              {}});
    }
    for (int round = 0; round < rounds; ++round) {
        // Rotate who goes first, so that none always meets a warmer disk.
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& contender = contenders[(static_cast<std::size_t>(round) + turn) % contenders.size()];
            if (!MakeFile(path)) {
                std::fprintf(stderr, "cannot make %s\n", path.c_str());
                return 1;
            }
            const std::optional<double> seconds = contender.run(path);
            if (!seconds) {
                std::fprintf(stderr, "%s failed on %s\n", contender.label, path.c_str());
                std::filesystem::remove(path);
                return 1;
            }
            contender.seconds.push_back(*seconds);
            std::printf("round %d  %-14s %7.3f s  %7.1f MB/s\n", round + 1, contender.label, *seconds,
                        3.0 * static_cast<double>(FileBytes) / 1e6 / *seconds);
        }
    }
    std::filesystem::remove(path);

    const double shred_median = Median(contenders[1].seconds);
    std::printf("\n256 MiB, three synced passes, median of %d rounds\n", rounds);
    for (const Contender& contender : contenders) {
        const double median = Median(contender.seconds);
        std::printf("%-14s %7.3f s  %5.2fx shred\n", contender.label, median, median / shred_median);
    }
    std::printf("target: talvek at most 0.60x shred\n");
    return 0;
}
