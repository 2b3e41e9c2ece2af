// The figures the benches print: a median with the spread of the runs around it, so that one
// slow or lucky run on a shared machine cannot stand for the whole series.
#pragma once

#include <algorithm>
#include <vector>

namespace veldoran::bench {

template <typename T>
T median_of(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? T{} : values[values.size() / 2];
}

template <typename T>
struct Spread {
  T low{};
  T high{};
  T width() const { return high - low; }
};

template <typename T>
Spread<T> spread_of(const std::vector<T>& values) {
  if (values.empty()) return {};
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {*low, *high};
}

}  // namespace veldoran::bench
