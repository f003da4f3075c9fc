// Times "/c" on a 1 GiB file in the page cache against `cksum` of the same
// file, in one run, and prints the ratio; `cat` to /dev/null shows what the
// reading alone costs. "/c" runs in this process through RunCrcCheck and,
// when the program is built, also as `talvek <file> /c`.
//
// Usage: crc_bench [folder] [rounds]; the folder defaults to the current one
// and needs 1 GiB free (and as much free memory for the page cache).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "console/console.h"
#include "dosfile/command_texts.h"
#include "maintenance/crc_check.h"

namespace {

constexpr std::int64_t FileBytes = std::int64_t{1} << 30;

class NoKeys : public console::KeySource {
public:
    std::optional<std::string> NextKey() override { return std::nullopt; }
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
    const char* name;
    std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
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
    // The program's own binary takes part once it shows the same value.
    const std::string binary = TALVEK_BINARY;
    const bool binary_works = bench::TimeProgram({binary, path, "/c"}, "", output).has_value() &&
                              FileText(output).find(value_row) != std::string::npos;

    Contender in_process{"RunCrcCheck", {}};
    Contender program{"talvek /c", {}};
    Contender cksum{"cksum", {}};
    Contender cat{"cat", {}};
    for (int round = 0; round < rounds; ++round) {
        // Each round in another order, so that none always runs first.
        for (int turn = 0; turn < 4; ++turn) {
            std::optional<double> seconds;
            Contender* contender = nullptr;
            switch ((round + turn) % 4) {
            case 0:
                contender = &in_process;
                seconds = TimeRunCrcCheck(path, value_row);
                break;
            case 1:
                if (!binary_works) {
                    continue;
                }
                contender = &program;
                seconds = bench::TimeProgram({binary, path, "/c"});
                break;
            case 2:
                contender = &cksum;
                seconds = bench::TimeProgram({"cksum", path});
                break;
            default:
                contender = &cat;
                seconds = bench::TimeProgram({"cat", path});
                break;
            }
            if (!seconds) {
                std::fprintf(stderr, "%s failed on %s\n", contender->name, path.c_str());
                std::filesystem::remove(path);
                std::filesystem::remove(output);
                return 1;
            }
            contender->seconds.push_back(*seconds);
        }
    }
    std::filesystem::remove(path);
    std::filesystem::remove(output);

    const double cksum_median = bench::Median(cksum.seconds);
    std::printf("1 GiB in the page cache, median of %d rounds (%s)\n", rounds, value_row.c_str());
    for (const Contender* contender : {&in_process, &program, &cksum, &cat}) {
        if (contender->seconds.empty()) {
            std::printf("%-12s  not built, or not showing the same value\n", contender->name);
            continue;
        }
        const double median = bench::Median(contender->seconds);
        std::printf("%-12s %7.3f s  %6.2f GB/s  %5.2fx the time of cksum\n", contender->name, median,
                    static_cast<double>(FileBytes) / 1e9 / median, median / cksum_median);
    }
    std::printf("target: /c at most 1.00x the time of cksum\n");
    return 0;
}
