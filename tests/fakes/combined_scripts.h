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

// The result expressions a combined script stands for, in order, each as the host writes it
// for a single result; none when `script` is not combined.
inline std::optional<std::vector<std::string>> splitCombinedScript(const std::string& script) {
  using namespace bridge_strings;
  const std::string prefix = kCombinedPrefix, suffix = kCombinedSuffix;
  if (!script.starts_with(prefix) || !script.ends_with(suffix)) return std::nullopt;
  const Json literal = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()),
                                   nullptr, false);
  if (!literal.is_string()) return std::nullopt;
  const Json results = Json::parse(literal.get<std::string>(), nullptr, false);
  if (!results.is_array()) return std::nullopt;
  std::vector<std::string> expressions;
  for (const Json& arguments : results) {
    if (!arguments.is_array() || arguments.size() != 5) return std::nullopt;
    expressions.push_back(std::string(kNativeCallbackPrefix) + arguments[0].get<std::string>() + "'," +
                          arguments[1].dump() + "," + jsonText(arguments[2]) + "," + arguments[3].dump() + ", 0)");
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
