#pragma once
// Table rows and the statistics behind them. Every row carries a figure and the limit it is
// judged against, both measured by the same program in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}
inline double Micros(Clock::duration elapsed) {
  return std::chrono::duration<double, std::micro>(elapsed).count();
}

// The q-quantile (0..1) of the samples, nearest rank.
inline double Quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t rank = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(rank, samples.size() - 1)];
}

// The median of figure[i] / limit[i]: each pair was measured side by side, so a slow moment of
// the machine falls on both halves of a pair and drops out of its ratio.
inline double PairedRatio(const std::vector<double>& figure, const std::vector<double>& limit) {
  std::vector<double> ratios;
  for (size_t i = 0; i < figure.size() && i < limit.size(); ++i)
    if (limit[i] > 0) ratios.push_back(figure[i] / limit[i]);
  return Quantile(ratios, 0.5);
}

inline std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// One line that scripts/bench.sh turns into a table row:
// ROW|figure|value|limit|ratio|goal|met
inline void Row(const std::string& figure, const std::string& value, const std::string& limit,
                const std::string& ratio, const std::string& goal, bool met) {
  std::printf("ROW|%s|%s|%s|%s|%s|%s\n", figure.c_str(), value.c_str(), limit.c_str(),
              ratio.c_str(), goal.c_str(), met ? "yes" : "NO");
  std::fflush(stdout);
}

// A row for a figure with no goal: it is reported, never judged.
inline void ReportRow(const std::string& figure, const std::string& value, const std::string& limit,
                      const std::string& ratio, const std::string& goal) {
  std::printf("ROW|%s|%s|%s|%s|%s|reported\n", figure.c_str(), value.c_str(), limit.c_str(),
              ratio.c_str(), goal.c_str());
  std::fflush(stdout);
}

}  // namespace bench
