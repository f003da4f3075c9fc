// SPDX-License-Identifier: MIT
// What the benchmarks share: a screen that shows nothing, timing of a
// program run to its end, and the median of the rounds.
#ifndef TALVEK_BENCH_BENCH_SUPPORT_H
#define TALVEK_BENCH_BENCH_SUPPORT_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"

extern char** environ;

namespace bench {

class NoPresenter : public console::Presenter {
public:
    void Update(const console::Screen&) override {}
    void Flush(const console::Screen&) override {}
    void Finish(const console::Screen&) override {}
};

inline double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Runs a program to its end and gives the time it took, or nothing when it
// failed. Standard input gets the input text and standard output goes to
// the output file, so that no terminal slows the program down.
inline std::optional<double> TimeProgram(std::vector<std::string> arguments, const std::string& input = "",
                                         const std::string& output = "/dev/null") {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The input waits in the pipe, followed by its end, before the program
    // starts; a program that never reads it cannot make the write fail.
    int input_pipe[2];
    if (pipe(input_pipe) != 0) {
        return std::nullopt;
    }
    const bool fed = write(input_pipe[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(input_pipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input_pipe[0]);
    if (spawned != 0) {
        return std::nullopt;
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid || !fed || !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        return std::nullopt;
    }
    return Seconds(std::chrono::steady_clock::now() - start);
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median of some rounds with the least and the most of them.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

inline Spread SpreadOf(const std::vector<double>& values) {
    if (values.empty()) {
        return {};
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {Median(values), *low, *high};
}

// Each round's time over the rival's time in the same round: the rounds run
// side by side, so a busy moment of the machine falls on both of a pair.
inline std::vector<double> RoundRatios(const std::vector<double>& seconds, const std::vector<double>& rival) {
    std::vector<double> ratios;
    for (std::size_t round = 0; round < seconds.size() && round < rival.size(); ++round) {
        ratios.push_back(seconds[round] / rival[round]);
    }
    return ratios;
}

}  // namespace bench

#endif
