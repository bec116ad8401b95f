/*
 * Explains in log lines why a service could not be created and what to put into config.xml.
 * missingServiceAdvice looks the service up in the map and takes one of two routes: adviseUnmapped
 * when there is no entry, adviseMappedWithoutClass when the entry names a class. Both try the most
 * specific explanation first and return at the first that fits, so the order of their cases
 * decides what the developer reads. Spelling guesses on both routes come from nearMiss, which
 * measures with editDistance.
 */
#include "host/service_diagnosis.h"

#include "base/text.h"
#include "host/built_in_services.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pelmora {

namespace {

// Names longer than this are nobody's near miss (and would cost a large table).
constexpr std::size_t kLongestComparedName = 64;

// Counts the fewest single-byte insertions, deletions and replacements that turn one text into the
// other, so "camra" and "camera" are 1 apart. Two rows of the table are enough, because a cell
// depends on its own row and the one above. Case matters here; nearMiss lower-cases both sides
// first.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  // Row zero: reaching the first j bytes of b from an empty text takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    // The finished row becomes the previous one, which is why the result is read from there. With
    // an empty a the loop never runs and the answer is b's length.
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// Names can come from a page and be of any length; a cut one takes at most 203 bytes in a log
// line.
std::string cut(const std::string& text) { return text.size() > 200 ? text.substr(0, 200) + "..." : text; }

void addFeatureLines(std::vector<std::string>& advice, const std::string& featureName, const std::string& className,
                     bool onload) {
  for (auto& line : featureLines(featureName, className, onload, "    ")) advice.push_back(std::move(line));
}

// The plugin modules in the package's plugins/ folder, by file name.
std::vector<std::string> moduleNames(const std::filesystem::path& folder) {
  // Unlike pluginModulePaths, this does not test for a regular file, so a dangling link named
  // "x.so" is listed too. A missing folder gives an empty list.
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".so") names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Tries four explanations in turn: a service the host ships, a near miss of a known name, a class
// that reads like the name, and finally general instructions with the list of shipped services.
void adviseUnmapped(const MissingServiceFacts& facts, std::vector<std::string>& advice) {
  const std::string& name = facts.serviceName;
  if (const ShippedService* shipped = shippedServiceNamed(name)) {
    advice.push_back(fmt::format("Service '{}' is not mapped in config.xml. Add these lines inside <widget>:", name));
    addFeatureLines(advice, shipped->featureName, shipped->className, shipped->startsWithApp);
    return;
  }
  // A near miss of a service the app maps, or of one the host ships.
  std::vector<std::string> known;
  std::map<std::string, std::string> classOf;  // lower-cased name -> class, for the known names
  for (const auto& [mapped, className] : *facts.map) {
    // The map's names are lower-cased; a shipped service is shown as it is spelt.
    const ShippedService* shipped = shippedServiceNamed(mapped);
    known.push_back(shipped ? shipped->featureName : mapped);
    classOf[mapped] = className;
  }
  for (const auto& service : shippedServices()) {
    // A shipped service that is already mapped was added by the loop above; adding it again would
    // only repeat the name.
    if (!classOf.contains(lowercased(service.featureName))) known.push_back(service.featureName);
  }
  if (std::string guess = nearMiss(name, known); !guess.empty()) {
    // A guess found here needs no new lines, since the app maps it already. Any other guess came
    // from the shipped list, which is why the lookup below is used without a null check.
    if (auto mapped = classOf.find(lowercased(guess)); mapped != classOf.end()) {
      advice.push_back(fmt::format("Service '{}' is not mapped in config.xml. Did you mean '{}' (mapped to {})? "
                                   "Call it by that name, or map this one too.",
                                   cut(name), guess, mapped->second));
      return;
    }
    const ShippedService* shipped = shippedServiceNamed(guess);
    advice.push_back(fmt::format("Service '{}' is not mapped in config.xml. Did you mean '{}'? Call it by that "
                                 "name, and add these lines inside <widget>:",
                                 cut(name), shipped->featureName));
    addFeatureLines(advice, shipped->featureName, shipped->className, shipped->startsWithApp);
    return;
  }
  // A class of a plugin module that reads like the service's name.
  const std::string lower = lowercased(name);
  for (const auto& className : facts.classNames) {
    const std::string candidate = lowercased(className);
    // For the service "Notes" this accepts the classes "Notes", "PLMNotes" and "NotesPlugin" in
    // any case. The first match in the order of the class list wins.
    if (candidate == lower || candidate == "plm" + lower || candidate == lower + "plugin") {
      advice.push_back(fmt::format("Service '{}' is not mapped in config.xml. The class {} is there: add these "
                                   "lines inside <widget>:",
                                   name, className));
      addFeatureLines(advice, name, className, false);
      return;
    }
  }
  advice.push_back(fmt::format("Service '{}' is not mapped in config.xml. Map it to its plugin class (the name its "
                               "PLM_REGISTER_PLUGIN_CLASS gives) with these lines inside <widget>:",
                               cut(name)));
  // "CLASS" holds the place of the class name, which cannot be told here; the developer has to
  // fill it in.
  addFeatureLines(advice, cut(name), "CLASS", false);
  std::vector<std::string> shippedNames;
  for (const auto& service : shippedServices()) shippedNames.push_back(service.featureName);
  advice.push_back("The services this host ships: " + joined(shippedNames) + ".");
}

// Looks for a misspelt class first, then for a reason in the package: native code that was not
// built, modules that do not register the class, or no module at all.
void adviseMappedWithoutClass(const MissingServiceFacts& facts, const std::string& featureName,
                              const std::string& className, std::vector<std::string>& advice) {
  advice.push_back(fmt::format("Service '{}' is mapped to the class '{}', which this host does not have.",
                               featureName, cut(className)));
  const ShippedService* shipped = shippedServiceNamed(featureName);
  std::string guess = nearMiss(className, facts.classNames);
  // Without a similar class, a shipped service still has a known class to propose.
  if (guess.empty() && shipped) guess = shipped->className;
  // The comparison minds case although nearMiss does not: "plmnotes" is corrected to "PLMNotes",
  // while a guess equal to the mapped class would help nobody and is passed over.
  if (!guess.empty() && guess != className) {
    advice.push_back(fmt::format("Did you mean '{}'? The lines for config.xml:", guess));
    addFeatureLines(advice, featureName, guess, shipped && shipped->startsWithApp);
    return;
  }
  namespace fs = std::filesystem;
  const fs::path package(facts.packagePath);
  std::error_code error;
  const std::vector<std::string> modules = moduleNames(package / "plugins");
  // A native/ folder alone proves nothing; only together with an empty plugins/ does it point to a
  // missing build.
  if (fs::is_directory(package / "native", error) && modules.empty()) {
    advice.push_back(fmt::format(
        "Its module is missing from plugins/: the app's native/ folder has not been built. Build it with: cmake -S "
        "{0}/native -B {0}/native/build && cmake --build {0}/native/build",
        package.string()));
    return;
  }
  if (!modules.empty()) {
    advice.push_back(fmt::format("No module in plugins/ ({}) registers it (PLM_REGISTER_PLUGIN_CLASS({})); a module "
                                 "that could not be loaded is named earlier in the log.",
                                 joined(modules), cut(className)));
    return;
  }
  advice.push_back(fmt::format("No plugin module provides it: plugins/ holds none, and it is none of the host's own "
                               "classes. A plugin's class comes from a module in plugins/ (see `pelmora create "
                               "--plugin`)."));
}

}  // namespace

std::string nearMiss(const std::string& name, const std::vector<std::string>& candidates) {
  if (name.empty() || name.size() > kLongestComparedName) return {};
  const std::string lower = lowercased(name);
  // Up to two letters wrong, and never most of the name.
  const std::size_t allowed = std::min<std::size_t>(2, std::max<std::size_t>(1, lower.size() / 4));
  std::string best;
  // Starts one above the limit, so a candidate must be within the limit to become the best.
  std::size_t bestDistance = allowed + 1;
  bool tie = false;
  for (const auto& candidate : candidates) {
    if (candidate.size() > kLongestComparedName) continue;
    const std::size_t distance = editDistance(lower, lowercased(candidate));
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
      tie = false;
    } else if (distance == bestDistance && lowercased(candidate) != lowercased(best)) {
      tie = true;
    }
  }
  return tie || bestDistance > allowed ? std::string() : best;
}

std::vector<std::string> missingServiceAdvice(const MissingServiceFacts& facts) {
  std::vector<std::string> advice;
  // Without a map there is nothing to diagnose, and the caller gets no lines.
  if (!facts.map) return advice;
  auto mapped = facts.map->find(lowercased(facts.serviceName));
  if (mapped == facts.map->end()) {
    adviseUnmapped(facts, advice);
  } else {
    adviseMappedWithoutClass(facts, facts.serviceName, mapped->second, advice);
  }
  return advice;
}

}  // namespace pelmora
