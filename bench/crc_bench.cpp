// SPDX-License-Identifier: MIT
// Times "/c" on a 1 GiB file in the page cache against `cat` of the same
// file to /dev/null, which is what reading it alone costs, and `cksum`, in
// one run, and prints each round's ratio to cat: the median with the least
// and the most. "/c" runs in this process through RunCrcCheck and, when the
// program is built, also as `talvek <file> /c`; a second build of the
// program given as the third argument takes part as well, to compare two
// versions side by side.
//
// Usage: crc_bench [folder] [rounds] [other talvek]; the folder defaults to
// the current one and needs 1 GiB free (and as much free memory for the
// page cache). Pin it to idle processors with taskset.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "console/console.h"
#include "dosfile/command_texts.h"
#include "maintenance/crc_check.h"

namespace {

constexpr std::int64_t FileBytes = std::int64_t{1} << 30;

class NoKeys : public console::KeySource {
public:
    console::KeyRead NextKey() override { return std::nullopt; }
};

// Pseudo-random content, so that no contender meets a pattern it could
// take a short cut over.
bool MakeFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(std::size_t{1} << 17);
    std::uint64_t state = 0x9E3779B97F4A7C15;
    for (std::int64_t written = 0; written < FileBytes; written += std::int64_t{1} << 20) {
        for (std::uint64_t& lane : block) {
            state += 0x9E3779B97F4A7C15;
            std::uint64_t mixed = (state ^ (state >> 30)) * 0xBF58476D1CE4E5B9;
            mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EB;
            lane = mixed ^ (mixed >> 31);
        }
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize{1} << 20);
    }
    out.close();
    return static_cast<bool>(out);
}

// Runs "/c" in this process; gives the time and the value row.
std::optional<double> TimeRunCrcCheck(const std::string& path, std::string& value_row) {
    bench::NoPresenter presenter;
    NoKeys keys;
    console::Console console(presenter, keys);
    console.SetColours(2, 0);
    console.ClearScreen();
    console.MoveCursor(5, 1);
    dosfile::CommandTexts texts;
    texts.command_tail = path + " /c ";
    texts.target_name = path;
    texts.target_path = path + '\0';
    texts.param_text = "/c ";
    texts.option_key = "/C ";
    const auto start = std::chrono::steady_clock::now();
    const console::ExitStatus status = maintenance::RunCrcCheck(console, texts);
    const auto stop = std::chrono::steady_clock::now();
    value_row = console.screen().RowText(5);
    value_row.erase(value_row.find_last_not_of(' ') + 1);
    if (status != console::ExitStatus::Success) {
        return std::nullopt;
    }
    return bench::Seconds(stop - start);
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Contender {
    std::string name;
    std::function<std::optional<double>()> run;
    std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const std::string other_binary = argc > 3 ? argv[3] : "";
    const std::string path = (folder / "crc_bench.dat").string();
    const std::string output = (folder / "crc_bench.out").string();
    if (!MakeFile(path)) {
        std::fprintf(stderr, "cannot make %s\n", path.c_str());
        return 1;
    }
    // One read first puts the whole file in the page cache, and a first run
    // of "/c" gives the value the program must show too.
    if (!bench::TimeProgram({"cat", path})) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::string value_row;
    if (!TimeRunCrcCheck(path, value_row)) {
        std::fprintf(stderr, "RunCrcCheck failed on %s\n", path.c_str());
        return 1;
    }

    std::vector<Contender> contenders;
    contenders.push_back({"cat", [&] { return bench::TimeProgram({"cat", path}); }, {}});
    contenders.push_back({"RunCrcCheck",
                          [&] {
                              std::string row;
                              return TimeRunCrcCheck(path, row);
                          },
                          {}});
    // A build of the program takes part once it shows the same value.
    for (const auto& [label, binary] :
         {std::pair{"talvek /c", std::string(TALVEK_BINARY)}, std::pair{"other talvek /c", other_binary}}) {
        if (binary.empty()) {
            continue;
        }
        if (!bench::TimeProgram({binary, path, "/c"}, "", output) ||
            FileText(output).find(value_row) == std::string::npos) {
            std::printf("%s does not show %s; left out\n", binary.c_str(), value_row.c_str());
            continue;
        }
        contenders.push_back({label, [&, binary] { return bench::TimeProgram({binary, path, "/c"}); }, {}});
    }
    contenders.push_back({"cksum", [&] { return bench::TimeProgram({"cksum", path}); }, {}});

    for (int round = 0; round < rounds; ++round) {
        // Each round in another order, so that none always runs first.
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& contender = contenders[(static_cast<std::size_t>(round) + turn) % contenders.size()];
            const std::optional<double> seconds = contender.run();
            if (!seconds) {
                std::fprintf(stderr, "%s failed on %s\n", contender.name.c_str(), path.c_str());
                std::filesystem::remove(path);
                std::filesystem::remove(output);
                return 1;
            }
            contender.seconds.push_back(*seconds);
        }
    }
    std::filesystem::remove(path);
    std::filesystem::remove(output);

    std::printf("1 GiB in the page cache, %d rounds (%s); median (least-most)\n", rounds, value_row.c_str());
    if (!other_binary.empty()) {
        std::printf("other talvek: %s\n", other_binary.c_str());
    }
    for (const Contender& contender : contenders) {
        const bench::Spread time = bench::SpreadOf(contender.seconds);
        const bench::Spread ratio = bench::SpreadOf(bench::RoundRatios(contender.seconds, contenders[0].seconds));
        std::printf("%-16s %6.3f s (%5.3f-%5.3f)  %5.2f GB/s  %5.2fx cat (%4.2f-%4.2f)\n", contender.name.c_str(),
                    time.median, time.low, time.high, static_cast<double>(FileBytes) / 1e9 / time.median, ratio.median,
                    ratio.low, ratio.high);
    }
    std::printf("target: talvek /c at most 1.15x the time of cat\n");
    return 0;
}
