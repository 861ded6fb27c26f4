// A console reporter that also keeps the median of every benchmark run with repetitions, so a
// benchmark program can print its headline figures after the tables.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace qvn::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Without colour: escape codes would otherwise run into the first "figure" line.
  MedianReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // Keyed without the "/repeats:N" part; CPU time in the benchmark's own unit, which
        // other work on a shared machine disturbs least.
        std::string name = run.benchmark_name();
        size_t at = name.find("/repeats:");
        if (at != std::string::npos) name.erase(at, name.find('_', at) - at);
        medians[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median of the named benchmark (its name as registered, e.g. "BM_Encode/133"), NaN
  // when it did not run.
  double median(const std::string &name) const {
    auto it = medians.find(name + "_median");
    return it == medians.end() ? std::nan("") : it->second;
  }

  std::map<std::string, double> medians;  // keyed "<name>_median"
};

}  // namespace qvn::bench
