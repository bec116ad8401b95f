/*
 * Checks the advice given when a page calls a service the host cannot provide. The facts are the
 * service's name, the map from config.xml, the class names the host has and the package path; out
 * of them comes a list of lines, the first saying what is wrong and the rest what to paste or run.
 * The tests follow the branches: not mapped but shipped, nearly the right name, unknown, mapped to
 * a class that is absent, and an app whose own module is absent. The last test covers nearMiss,
 * which picks the suggested name.
 */
#include "host/service_diagnosis.h"

#include "fakes/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// Stands for the classes registered in the host. PLMHandleOpenURL is not among them, yet its lines
// are still suggested below, so advice for a shipped service does not depend on this list.
const std::vector<std::string> kClasses = {"PLMApp", "PLMDevice", "PLMConnection", "PLMFile", "ZipPlugin",
                                           "PLMPhotos", "NotesPlugin"};

// The map's keys are lower case, as the host keeps them, while the service is spelled as the page
// calls it. The default package path is meant not to exist, so advice about modules stays out of
// the tests that do not ask for it.
std::vector<std::string> advice(const std::string& service, const std::map<std::string, std::string>& map,
                                const std::string& package = "/nowhere") {
  // The facts hold a pointer to the map. A map passed as a temporary lives until the caller's
  // whole expression ends, and the advice is returned by value, so it may be kept longer.
  return missingServiceAdvice(MissingServiceFacts{service, &map, kClasses, package});
}

// Puts the headline in front of the feature lines, so an expected answer reads in the order it is
// logged.
std::vector<std::string> lines(std::string head, std::vector<std::string> feature) {
  feature.insert(feature.begin(), std::move(head));
  return feature;
}

TEST(ServiceDiagnosis, AShippedServiceThatIsNotMappedGetsTheLinesToPaste) {
  EXPECT_EQ(advice("Zip", {}),
            lines("Service 'Zip' is not mapped in config.xml. Add these lines inside <widget>:",
                  {"    <feature name=\"Zip\">", "        <param name=\"ios-package\" value=\"ZipPlugin\"/>",
                   "    </feature>"}));
  // A service that works only when it starts with the app gets its onload line.
  EXPECT_EQ(advice("handleopenurl", {}),
            lines("Service 'handleopenurl' is not mapped in config.xml. Add these lines inside <widget>:",
                  {"    <feature name=\"HandleOpenURL\">",
                   "        <param name=\"ios-package\" value=\"PLMHandleOpenURL\"/>",
                   "        <param name=\"onload\" value=\"true\"/>", "    </feature>"}));
}

TEST(ServiceDiagnosis, ANearMissOfAServiceNameGetsDidYouMean) {
  // Devise is one letter away from Device. The service is shipped but not mapped, so the advice
  // gives both the right name and the lines to paste.
  EXPECT_EQ(advice("Devise", {}).front(),
            "Service 'Devise' is not mapped in config.xml. Did you mean 'Device'? Call it by that name, and add "
            "these lines inside <widget>:");
  EXPECT_EQ(advice("Devise", {}).at(2), "        <param name=\"ios-package\" value=\"PLMDevice\"/>");
  // Here the near name comes from the app's own map: Note and notes differ by one letter once case
  // is ignored. That service is mapped already, so there is nothing to paste.
  EXPECT_EQ(advice("Note", {{"notes", "NotesPlugin"}}),
            std::vector<std::string>{"Service 'Note' is not mapped in config.xml. Did you mean 'notes' (mapped to "
                                     "NotesPlugin)? Call it by that name, or map this one too."});
  // The map knows only the lower-case key networkstatus; the advice still shows the shipped
  // spelling, NetworkStatus.
  EXPECT_EQ(advice("NetworkStaus", {{"networkstatus", "PLMConnection"}}).front(),
            "Service 'NetworkStaus' is not mapped in config.xml. Did you mean 'NetworkStatus' (mapped to "
            "PLMConnection)? Call it by that name, or map this one too.");
}

TEST(ServiceDiagnosis, AnUnknownServiceIsToldHowToMapIt) {
  // No shipped service is called Notes, but the name with Plugin added is a class in the list, so
  // the lines can name it.
  EXPECT_EQ(advice("Notes", {}),
            lines("Service 'Notes' is not mapped in config.xml. The class NotesPlugin is there: add these lines "
                  "inside <widget>:",
                  {"    <feature name=\"Notes\">", "        <param name=\"ios-package\" value=\"NotesPlugin\"/>",
                   "    </feature>"}));
  const auto unknown = advice("Telescope", {});
  // The headline, three feature lines and the list of shipped services make five; the checks below
  // index into them.
  ASSERT_EQ(unknown.size(), 5u);
  EXPECT_EQ(unknown[0],
            "Service 'Telescope' is not mapped in config.xml. Map it to its plugin class (the name its "
            "PLM_REGISTER_PLUGIN_CLASS gives) with these lines inside <widget>:");
  EXPECT_EQ(unknown[2], "        <param name=\"ios-package\" value=\"CLASS\"/>");
  EXPECT_TRUE(unknown[4].starts_with("The services this host ships: App, Device, NetworkStatus, File, FileTransfer,"))
      << unknown[4];
}

TEST(ServiceDiagnosis, MappedToAClassThatIsNotThereIsToldApartFromNotMapped) {
  EXPECT_EQ(advice("Device", {{"device", "PLMDevise"}}),
            lines("Service 'Device' is mapped to the class 'PLMDevise', which this host does not have.",
                  {"Did you mean 'PLMDevice'? The lines for config.xml:", "    <feature name=\"Device\">",
                   "        <param name=\"ios-package\" value=\"PLMDevice\"/>", "    </feature>"}));
  // Class names are compared exactly, so zipplugin is not found, but the search for a near miss
  // ignores case and finds ZipPlugin.
  EXPECT_EQ(advice("Zip", {{"zip", "zipplugin"}}).at(1), "Did you mean 'ZipPlugin'? The lines for config.xml:")
      << "letter case counts in a class name";
}

TEST(ServiceDiagnosis, APluginWhoseModuleIsMissingSaysNativeHasNotBeenBuilt) {
  testing::TempFolder folder;
  const fs::path package = folder.path() / "notes";
  fs::create_directories(package / "native");
  // A CMakeLists.txt in native/ with no plugins folder beside it is what brings the advice to
  // build.
  std::ofstream(package / "native" / "CMakeLists.txt") << "project(x)\n";
  const std::map<std::string, std::string> map{{"greeter", "GreeterPlugin"}};
  EXPECT_EQ(advice("Greeter", map, package.string()),
            (std::vector<std::string>{
                "Service 'Greeter' is mapped to the class 'GreeterPlugin', which this host does not have.",
                "Its module is missing from plugins/: the app's native/ folder has not been built. Build it with: "
                "cmake -S " + package.string() + "/native -B " + package.string() + "/native/build && cmake --build " +
                    package.string() + "/native/build"}));
  fs::create_directories(package / "plugins");
  // The content is no library, so the changed advice rests on a .so file being there: building is
  // no longer the answer, and the file is named instead.
  std::ofstream(package / "plugins" / "greeter.so") << "not really";
  EXPECT_EQ(advice("Greeter", map, package.string()).at(1),
            "No module in plugins/ (greeter.so) registers it (PLM_REGISTER_PLUGIN_CLASS(GreeterPlugin)); a module "
            "that could not be loaded is named earlier in the log.");
}

// An empty result means no suggestion. A match needs few changed letters for the length of the
// name and must be the single nearest: Fil is one letter from both File and Fila, so neither is
// offered.
TEST(ServiceDiagnosis, NearMissesAreFewLettersAndNeverAGuessBetweenTwo) {
  EXPECT_EQ(nearMiss("zipp", {"Zip", "File"}), "Zip");
  EXPECT_EQ(nearMiss("FILE", {"Zip", "File"}), "File");
  EXPECT_EQ(nearMiss("Fax", {"Zip", "File"}), "") << "most of the name is wrong";
  EXPECT_EQ(nearMiss("Fil", {"File", "Fila"}), "") << "two at the same distance";
  EXPECT_EQ(nearMiss(std::string(5000, 'x'), {"Zip"}), "");
  EXPECT_EQ(nearMiss("", {"Zip"}), "");
}

}  // namespace
}  // namespace pelmora
