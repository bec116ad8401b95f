#pragma once
// Results delivered during one execution pass reach the web view as one combined script (see
// bridge/bridge_strings.h). Test doubles of the web view take it apart again, so tests see
// and answer each result's own expression.

#include "bridge/bridge_strings.h"
#include "pelmora/json.h"

#include <optional>
#include <string>
#include <vector>

namespace pelmora::testing {

// The expressions of a combined script, in order; none when `script` is not combined.
inline std::optional<std::vector<std::string>> splitCombinedScript(const std::string& script) {
  using namespace bridge_strings;
  const std::string prefix = kCombinedPrefix, suffix = kCombinedSuffix;
  const std::string itemPrefix = kCombinedItemPrefix, itemSuffix = kCombinedItemSuffix;
  if (!script.starts_with(prefix) || !script.ends_with(suffix)) return std::nullopt;
  std::vector<std::string> expressions;
  std::size_t position = prefix.size();
  const std::size_t end = script.size() - suffix.size();
  while (position < end) {
    if (script.compare(position, itemPrefix.size(), itemPrefix) != 0) return std::nullopt;
    position += itemPrefix.size();
    // The item suffix is not searched for inside string literals: a test message must not hold it.
    const std::size_t close = script.find(itemSuffix, position);
    if (close == std::string::npos || close > end) return std::nullopt;
    expressions.push_back(script.substr(position, close - position));
    position = close + itemSuffix.size();
  }
  return expressions;
}

// The answer of a combined script: each expression's string answer, "" for none.
inline std::string combinedAnswer(const std::vector<std::optional<std::string>>& answers) {
  Json list = Json::array();
  for (const auto& answer : answers) list.push_back(answer.value_or(""));
  return list.dump();
}

}  // namespace pelmora::testing
