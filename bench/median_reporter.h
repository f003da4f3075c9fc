// SPDX-License-Identifier: MIT
// The console report of a benchmark run, keeping the median of each
// benchmark's repetitions of one counter, for the ratios printed at its end.
#ifndef TALVEK_BENCH_MEDIAN_REPORTER_H
#define TALVEK_BENCH_MEDIAN_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
    // The counter: "bytes_per_second", "items_per_second".
    explicit MedianReporter(std::string counter) : counter_(std::move(counter)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find(counter_);
            if (found != run.counters.end() && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = found->second.value;
            }
        }
    }

    [[nodiscard]] const std::map<std::string, double>& Medians() const { return medians_; }

    // The one median over the other, where both were measured.
    [[nodiscard]] std::optional<double> Ratio(const std::string& numerator, const std::string& denominator) const {
        const auto top = medians_.find(numerator);
        const auto bottom = medians_.find(denominator);
        if (top == medians_.end() || bottom == medians_.end() || bottom->second <= 0) {
            return std::nullopt;
        }
        return top->second / bottom->second;
    }

private:
    std::string counter_;
    std::map<std::string, double> medians_;
};

}  // namespace bench

#endif
