// SPDX-License-Identifier: MIT
// Times "/o" answered "Y" on a 256 MiB file against three passes of
// `dd bs=1M conv=fsync,notrunc` over the same file, which is as fast as the
// disk lets three synced passes go, in one run, and prints each round's
// ratio to dd: the median with the least and the most. It does so twice:
// with the target dropped from the page cache first, as an old file is that
// nobody has read for a while, and with the target still in the cache, as
// just after it was written. `shred -n 3` takes part for comparison. "/o"
// runs in this process through RunSecureOverwrite and, when the program is
// built, also as `talvek <file> /o` with "y" on its standard input; a
// second build of the program given as the third argument takes part as
// well, to compare two versions side by side.
//
// Usage: overwrite_bench [folder] [rounds] [other talvek]; the folder
// defaults to the current one and must not be a RAM disk, or the syncs cost
// nothing. Pin it to idle processors with taskset.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "console/console.h"
#include "dosfile/command_texts.h"
#include "maintenance/overwrite.h"

namespace {

constexpr std::int64_t FileBytes = std::int64_t{256} * 1024 * 1024;

class AnswerYes : public console::KeySource {
public:
    console::KeyRead NextKey() override { return std::string("Y"); }
};

// Gives every byte of the file a value and forces it to the disk, so that
// each contender starts from the same state. The file is rewritten in
// place, not made anew, so that its blocks stay where they are from round
// to round.
bool MakeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::vector<char> block(std::size_t{1} << 20);
    for (std::size_t index = 0; index < block.size(); ++index) {
        block[index] = static_cast<char>(index * 31 + 7);
    }
    bool written = true;
    for (std::int64_t offset = 0; written && offset < FileBytes; offset += static_cast<std::int64_t>(block.size())) {
        written = ::pwrite(fd, block.data(), block.size(), offset) == static_cast<ssize_t>(block.size());
    }
    written = written && ::fsync(fd) == 0;
    return ::close(fd) == 0 && written;
}

// How many of the file's pages are in the page cache.
std::optional<std::size_t> CachedPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(FileBytes), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        return std::nullopt;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((static_cast<std::size_t>(FileBytes) + page - 1) / page);
    const bool asked = ::mincore(mapped, static_cast<std::size_t>(FileBytes), resident.data()) == 0;
    ::munmap(mapped, static_cast<std::size_t>(FileBytes));
    if (!asked) {
        return std::nullopt;
    }
    std::size_t cached = 0;
    for (const unsigned char flags : resident) {
        cached += flags & 1U;
    }
    return cached;
}

// Drops the file from the page cache: its pages are clean after the sync,
// so the advice frees every one of them. True when mincore finds none left.
bool DropFromCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool advised = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    const std::optional<std::size_t> cached = CachedPages(path);
    return advised && cached && *cached == 0;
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
    const console::ExitStatus status = maintenance::RunSecureOverwrite(console, texts, maintenance::Overwrite::Only);
    const auto stop = std::chrono::steady_clock::now();
    if (status != console::ExitStatus::Success) {
        return std::nullopt;
    }
    return bench::Seconds(stop - start);
}

// Three passes of dd over the file, each forced to the disk before dd ends.
std::optional<double> TimeThreeDdPasses(const std::string& path) {
    double total = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const std::optional<double> seconds = bench::TimeProgram(
            {"dd", "if=/dev/zero", "of=" + path, "bs=1M", "count=256", "conv=fsync,notrunc", "status=none"});
        if (!seconds) {
            return std::nullopt;
        }
        total += *seconds;
    }
    return total;
}

struct Contender {
    std::string name;
    std::function<std::optional<double>(const std::string&)> run;
    // Per case: the target out of the page cache, then in it.
    std::vector<double> seconds[2];
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string other_binary = argc > 3 ? argv[3] : "";
    const std::string path = (folder / "overwrite_bench.dat").string();

    std::vector<Contender> contenders;
    contenders.push_back({"dd x3 bs=1M", TimeThreeDdPasses, {}});
    contenders.push_back({"RunSecureOverwrite", TimeRunSecureOverwrite, {}});
    // The builds of the program take part where they are.
    for (const auto& [label, binary] :
         {std::pair{"talvek /o", std::string(TALVEK_BINARY)}, std::pair{"other talvek /o", other_binary}}) {
        if (!binary.empty() && access(binary.c_str(), X_OK) == 0) {
            contenders.push_back({label,
                                  [binary](const std::string& file) {
                                      return bench::TimeProgram({binary, file, "/o"}, "y");
                                  },
                                  {}});
        }
    }
    contenders.push_back({"shred -n 3",
                          [](const std::string& file) {
                              return bench::TimeProgram({"shred", "-n", "3", file});
                          },
                          {}});

    int still_cached = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const int cached : {0, 1}) {
            // Each round in another order, so that none always meets a warmer disk.
            for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
                Contender& contender = contenders[(static_cast<std::size_t>(round) + turn) % contenders.size()];
                if (!MakeFile(path)) {
                    std::fprintf(stderr, "cannot make %s\n", path.c_str());
                    return 1;
                }
                if (cached == 0 && !DropFromCache(path)) {
                    ++still_cached;
                }
                const std::optional<double> seconds = contender.run(path);
                if (!seconds) {
                    std::fprintf(stderr, "%s failed on %s\n", contender.name.c_str(), path.c_str());
                    std::filesystem::remove(path);
                    return 1;
                }
                contender.seconds[cached].push_back(*seconds);
            }
        }
    }
    std::filesystem::remove(path);

    if (!other_binary.empty()) {
        std::printf("other talvek: %s\n", other_binary.c_str());
    }
    if (still_cached > 0) {
        std::printf("warning: %d times the target kept pages in the page cache\n", still_cached);
    }
    for (const int cached : {0, 1}) {
        std::printf("256 MiB, three passes each synced, target %s, %d rounds; median (least-most)\n",
                    cached == 0 ? "not in the page cache" : "in the page cache", rounds);
        for (const Contender& contender : contenders) {
            const bench::Spread time = bench::SpreadOf(contender.seconds[cached]);
            const bench::Spread ratio =
                bench::SpreadOf(bench::RoundRatios(contender.seconds[cached], contenders[0].seconds[cached]));
            std::printf("  %-20s %6.3f s (%5.3f-%5.3f)  %6.1f MB/s  %5.2fx dd (%4.2f-%4.2f)\n", contender.name.c_str(),
                        time.median, time.low, time.high, 3.0 * static_cast<double>(FileBytes) / 1e6 / time.median,
                        ratio.median, ratio.low, ratio.high);
        }
    }
    std::printf("target: talvek /o at most 1.15x the time of dd, in the page cache or not\n");
    return 0;
}
