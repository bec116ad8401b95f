/*
 * Checks the answers about the device when its files are read from a folder standing in for "/". A
 * case lists relative paths with their contents, FakeRoot writes them to disk, and deviceAt builds
 * a LinuxDeviceInfo over that folder, so the expected values do not depend on the machine running
 * the tests. Tables cover the maker, model, version and virtual machine answers, unusable machine
 * ids and the parsing of os-release, while single tests cover the vendor identifier, unreadable
 * files and caching. The last test reads the real "/" and can therefore check little more than the
 * shape of the answers.
 */
#include "platform/linux/device/device_info_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// A folder standing in for "/", filled with the files a case names.
class FakeRoot {
 public:
  explicit FakeRoot(const std::map<std::string, std::string>& files) {
    // The process id keeps test processes running side by side apart, and the counter does the
    // same for several roots within one process.
    root_ = fs::temp_directory_path() /
            ("pelmora-device-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // A process that crashed earlier with the same id may have left a folder, whose files would
    // otherwise mix with those of this case.
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [relative, content] : files) {
      // The paths must be relative: joining a path that starts with "/" would drop root_ and write
      // to the real file system.
      const fs::path path = root_ / relative;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << content;
    }
  }
  ~FakeRoot() {
    std::error_code ignored;
    // Owner permissions are added first, since a folder without them could not be emptied. Errors
    // are ignored, because a destructor must not throw and a leftover folder does no harm to the
    // result.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  std::string path() const { return root_.string(); }
  fs::path operator/(const std::string& relative) const { return root_ / relative; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

// Builds a new object on each call, so two calls share no cached answers. The default bundle is
// the one that kShowcaseId belongs to.
LinuxDeviceInfo deviceAt(const FakeRoot& root, std::string bundle = "org.pelmora.showcase") {
  return LinuxDeviceInfo(LinuxDeviceInfo::Options{root.path(), std::move(bundle)});
}

// Ends in a newline, as the file normally does, so the reader has to trim it before checking the
// 32 digits.
constexpr char kMachineId[] = "0123456789abcdef0123456789abcdef\n";
// The identifier expected for kMachineId together with the default bundle. A change in how it is
// derived would show up here as a changed identifier for existing installations.
constexpr char kShowcaseId[] = "E6B90163-83BE-4C1F-9DE9-E49B145B6F3B";

// One folder of files and the answers expected from it. The name becomes part of the test's name,
// so GoogleTest allows just letters, digits and underscores in it, and no two cases may share one.
struct TreeCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::string manufacturer;
  std::string model;
  std::string version;
  bool isVirtual;
};

class DeviceTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DeviceTree, AnswersWhatTheFilesSay) {
  const TreeCase& c = GetParam();
  FakeRoot root(c.files);
  LinuxDeviceInfo device = deviceAt(root);
  // A placeholder such as "To Be Filled By O.E.M." gives way to the board's vendor. With only a
  // device tree, the part before the comma in the first compatible entry is used:
  // "pine64,pinephone-1.2" gives "Pine64", whereas a prefix without a known spelling stays as it
  // is, like "acme".
  EXPECT_EQ(device.manufacturer(), c.manufacturer);
  // The DMI product name is used and not the product version, so the laptop answers "20XW0055GE".
  // Without a usable DMI or device tree model the kernel's architecture stands in, such as
  // "aarch64", and "unknown" comes last.
  EXPECT_EQ(device.modelVersion(), c.model);
  // VERSION_ID is used when it has a value. If it is absent or empty, the kernel release takes its
  // place: a rolling release without one answers "6.9.1-arch1-1".
  EXPECT_EQ(device.systemVersion(), c.version);
  EXPECT_EQ(device.systemName(), "Linux");
  // The cpu flag has to be a whole word on the flags line: "nohypervisorx" does not count, nor
  // does "hypervisor" on the bugs line. A vendor may need its product to decide, since Microsoft
  // Corporation makes both "Virtual Machine" and "Surface Laptop 4". Container markers neither set
  // the answer nor hide a hypervisor beneath.
  EXPECT_EQ(device.isVirtual(), c.isVirtual);
}

// No leading slash, because these prefixes are joined to the root of a case.
const std::string kDmi = "sys/class/dmi/id/";
const std::string kDt = "proc/device-tree/";

// Device tree values and process environments contain NUL bytes, so those strings are built with
// an explicit length; from the literal alone they would end at the first NUL. The length has to be
// changed with the text. For example, "Pine64 PinePhone (1.2)" has 22 characters, and 23 takes in
// the NUL that the model must be stripped of.
INSTANTIATE_TEST_SUITE_P(
    Trees, DeviceTree,
    ::testing::Values(
        TreeCase{"laptop",
                 {{kDmi + "sys_vendor", "LENOVO\n"},
                  {kDmi + "product_name", "20XW0055GE\n"},
                  {kDmi + "product_version", "ThinkPad X1 Carbon Gen 9\n"},
                  {"etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"},
                  {"proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu vme de pse tsc msr\n\n"}},
                 "LENOVO", "20XW0055GE", "12", false},
        TreeCase{"placeholders_fall_back_to_the_board",
                 {{kDmi + "sys_vendor", "To Be Filled By O.E.M.\n"},
                  {kDmi + "product_name", "System Product Name\n"},
                  {kDmi + "board_vendor", "ASUSTeK COMPUTER INC.\n"},
                  {kDmi + "board_name", "PRIME B450M-A\n"},
                  {"etc/os-release", "VERSION_ID=24.04\n"}},
                 "ASUSTeK COMPUTER INC.", "PRIME B450M-A", "24.04", false},
        TreeCase{"phone_device_tree",
                 {{kDt + "model", std::string("Pine64 PinePhone (1.2)\0", 23)},
                  {kDt + "compatible", std::string("pine64,pinephone-1.2\0pine64,pinephone\0allwinner,sun50i-a64\0", 58)},
                  {"etc/os-release", "ID=postmarketos\nVERSION_ID='v24.06'\n"}},
                 "Pine64", "Pine64 PinePhone (1.2)", "v24.06", false},
        TreeCase{"device_tree_under_sys_firmware",
                 {{"sys/firmware/devicetree/base/model", std::string("Purism Librem 5r4\0", 18)},
                  {"sys/firmware/devicetree/base/compatible", std::string("purism,librem5r4\0fsl,imx8mq\0", 28)}},
                 "Purism", "Purism Librem 5r4", "unknown", false},
        TreeCase{"unknown_vendor_prefix_kept",
                 {{kDt + "compatible", std::string("acme,board\0", 11)}, {"proc/sys/kernel/arch", "aarch64\n"}},
                 "acme", "aarch64", "unknown", false},
        TreeCase{"nothing_readable", {}, "unknown", "unknown", "unknown", false},
        TreeCase{"rolling_release_uses_the_kernel",
                 {{"etc/os-release", "NAME=\"Arch Linux\"\nBUILD_ID=rolling\n"},
                  {"proc/sys/kernel/osrelease", "6.9.1-arch1-1\n"},
                  {"proc/sys/kernel/arch", "x86_64\n"}},
                 "unknown", "x86_64", "6.9.1-arch1-1", false},
        TreeCase{"usr_lib_os_release_when_etc_is_missing",
                 {{"usr/lib/os-release", "VERSION_ID=\"41\"\n"}}, "unknown", "unknown", "41", false},
        TreeCase{"empty_version_id_falls_back",
                 {{"etc/os-release", "VERSION_ID=\"\"\n"}, {"proc/sys/kernel/osrelease", "6.1.0\n"}},
                 "unknown", "unknown", "6.1.0", false},
        TreeCase{"hypervisor_cpu_flag",
                 {{"proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu vme hypervisor lahf_lm\n"}},
                 "unknown", "unknown", "unknown", true},
        TreeCase{"hypervisor_as_part_of_another_flag_is_not_one",
                 {{"proc/cpuinfo", "flags\t\t: fpu nohypervisorx\nbugs\t\t: hypervisor\n"}},
                 "unknown", "unknown", "unknown", false},
        TreeCase{"qemu_dmi",
                 {{kDmi + "sys_vendor", "QEMU\n"}, {kDmi + "product_name", "Standard PC (Q35 + ICH9, 2009)\n"}},
                 "QEMU", "Standard PC (Q35 + ICH9, 2009)", "unknown", true},
        TreeCase{"virtualbox_dmi",
                 {{kDmi + "sys_vendor", "innotek GmbH\n"}, {kDmi + "product_name", "VirtualBox\n"}},
                 "innotek GmbH", "VirtualBox", "unknown", true},
        TreeCase{"vmware_dmi",
                 {{kDmi + "sys_vendor", "VMware, Inc.\n"}, {kDmi + "product_name", "VMware7,1\n"}},
                 "VMware, Inc.", "VMware7,1", "unknown", true},
        TreeCase{"hyper_v",
                 {{kDmi + "sys_vendor", "Microsoft Corporation\n"}, {kDmi + "product_name", "Virtual Machine\n"}},
                 "Microsoft Corporation", "Virtual Machine", "unknown", true},
        TreeCase{"surface_is_real",
                 {{kDmi + "sys_vendor", "Microsoft Corporation\n"}, {kDmi + "product_name", "Surface Laptop 4\n"}},
                 "Microsoft Corporation", "Surface Laptop 4", "unknown", false},
        TreeCase{"kvm_bios", {{kDmi + "bios_vendor", "KVM\n"}}, "unknown", "unknown", "unknown", true},
        TreeCase{"xen_hypervisor_type", {{"sys/hypervisor/type", "xen\n"}}, "unknown", "unknown", "unknown", true},
        TreeCase{"arm_virt_board",
                 {{kDt + "compatible", std::string("linux,dummy-virt\0", 17)}}, "linux", "unknown", "unknown", true},
        TreeCase{"device_tree_hypervisor_node",
                 {{kDt + "hypervisor/compatible", std::string("xen,xen\0", 8)}}, "unknown", "unknown", "unknown", true},
        TreeCase{"wsl_kernel",
                 {{"proc/sys/kernel/osrelease", "5.15.153.1-microsoft-standard-WSL2\n"}}, "unknown", "unknown",
                 "5.15.153.1-microsoft-standard-WSL2", true},
        // A container on real hardware is not virtual (Toolbx and Distrobox are Podman containers).
        TreeCase{"docker", {{".dockerenv", ""}}, "unknown", "unknown", "unknown", false},
        TreeCase{"podman", {{"run/.containerenv", ""}}, "unknown", "unknown", "unknown", false},
        TreeCase{"systemd_container", {{"run/systemd/container", "lxc\n"}}, "unknown", "unknown", "unknown", false},
        TreeCase{"container_in_the_first_process_environment",
                 {{"proc/1/environ", std::string("HOME=/\0container=lxc\0TERM=linux\0", 32)}}, "unknown", "unknown",
                 "unknown", false},
        TreeCase{"container_in_a_virtual_machine",
                 {{"run/.containerenv", ""}, {"sys/hypervisor/type", "xen\n"}}, "unknown", "unknown", "unknown", true},
        TreeCase{"empty_container_variable_is_no_marker",
                 {{"proc/1/environ", std::string("HOME=/\0container=\0", 18)}}, "unknown", "unknown", "unknown",
                 false}),
    [](const auto& info) { return info.param.name; });

TEST(LinuxDeviceInfo, VendorIdentifierIsDerivedPerApplicationAndNeverTheMachineId) {
  FakeRoot root(Files{{"etc/machine-id", kMachineId}});
  EXPECT_EQ(deviceAt(root).identifierForVendor(), kShowcaseId);
  // The same machine with another bundle gives another identifier, so two applications cannot
  // match their users by it.
  EXPECT_EQ(deviceAt(root, "org.pelmora.other").identifierForVendor(), "D826241B-AAFC-4F07-8943-021C097A5DC4");
  const std::string id = *deviceAt(root).identifierForVendor();
  std::string digits;
  for (char c : id) {
    // Hyphens are dropped and letters lowered to bring the identifier into the form of the machine
    // id. Otherwise a copied run of digits would be missed because of its grouping or case.
    if (c != '-') digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  EXPECT_EQ(digits.find("0123456789abcdef"), std::string::npos);
  // The shape is that of a version 4 UUID in capitals: the third group starts with 4 and the
  // fourth with 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
}

TEST(LinuxDeviceInfo, VendorIdentifierFollowsTheMachineId) {
  // This machine id has no newline at its end and is accepted all the same.
  FakeRoot other(Files{{"etc/machine-id", "fedcba9876543210fedcba9876543210"}});
  EXPECT_EQ(deviceAt(other).identifierForVendor(), "ABC43111-49C7-46C6-BB3B-6332924618F4");
}

TEST(LinuxDeviceInfo, DBusMachineIdIsTheSecondSource) {
  // systemd writes "uninitialized" before an id has been set, so the file exists but holds no id.
  // The D-Bus copy then gives the same identifier as it would have given from etc.
  FakeRoot root(Files{{"etc/machine-id", "uninitialized\n"}, {"var/lib/dbus/machine-id", kMachineId}});
  EXPECT_EQ(deviceAt(root).identifierForVendor(), kShowcaseId);
}

struct MachineIdCase {
  const char* name;
  // An absent file and an empty one are separate cases: nullopt writes no file, while "" writes
  // one with no content.
  std::optional<std::string> file;  // etc/machine-id; none: absent
};

class MissingMachineId : public ::testing::TestWithParam<MachineIdCase> {};

TEST_P(MissingMachineId, GivesNoVendorIdentifier) {
  std::map<std::string, std::string> files;
  if (GetParam().file) files["etc/machine-id"] = *GetParam().file;
  FakeRoot root(files);
  EXPECT_EQ(deviceAt(root).identifierForVendor(), std::nullopt);
}

// Each text breaks the rule of exactly 32 hex digits in its own way, except the all-zero one,
// which has the right form and is still turned down. In "not_hex" just the last character is
// wrong, and in "too_long" the extra digits follow the newline inside kMachineId, so reading the
// first line alone would miss them.
INSTANTIATE_TEST_SUITE_P(Ids, MissingMachineId,
                         ::testing::Values(MachineIdCase{"absent", std::nullopt}, MachineIdCase{"empty", ""},
                                           MachineIdCase{"uninitialized", "uninitialized\n"},
                                           MachineIdCase{"all_zero", std::string(32, '0')},
                                           MachineIdCase{"short", "0123456789abcdef"},
                                           MachineIdCase{"not_hex", "0123456789abcdef0123456789abcdeg"},
                                           MachineIdCase{"too_long", std::string(kMachineId) + "00"}),
                         [](const auto& info) { return info.param.name; });

TEST(LinuxDeviceInfo, BrokenLinksCountAsAbsent) {
  FakeRoot root(Files{{"placeholder", ""}});
  fs::create_directories(root / "sys/class/dmi/id");
  fs::create_directories(root / "etc");
  // The link itself exists but its target was never made, so opening it fails as it would for a
  // missing file.
  fs::create_symlink(root / "nowhere/sys_vendor", root / (kDmi + "sys_vendor"));
  fs::create_symlink(root / "nowhere/machine-id", root / "etc/machine-id");
  LinuxDeviceInfo device = deviceAt(root);
  EXPECT_EQ(device.manufacturer(), "unknown");
  EXPECT_EQ(device.identifierForVendor(), std::nullopt);
}

TEST(LinuxDeviceInfo, FoldersWhereFilesShouldBeCountAsAbsent) {
  // The "inner" files make FakeRoot create sys_vendor, os-release and machine-id as folders. Linux
  // lets a folder be opened for reading and fails only at the read, so a successful open does not
  // prove there is content.
  FakeRoot root(Files{{kDmi + "sys_vendor/inner", "x"}, {"etc/os-release/inner", "x"}, {"etc/machine-id/inner", "x"}});
  LinuxDeviceInfo device = deviceAt(root);
  EXPECT_EQ(device.manufacturer(), "unknown");
  EXPECT_EQ(device.systemVersion(), "unknown");
  EXPECT_EQ(device.identifierForVendor(), std::nullopt);
}

TEST(LinuxDeviceInfo, ReadsOnceAndKeepsTheAnswers) {
  FakeRoot root(Files{{kDmi + "sys_vendor", "LENOVO\n"}});
  LinuxDeviceInfo device = deviceAt(root);
  EXPECT_EQ(device.manufacturer(), "LENOVO");
  // The file changes after the first answer, and the same object must go on giving that answer.
  std::ofstream(root / (kDmi + "sys_vendor")) << "Dell Inc.\n";
  EXPECT_EQ(device.manufacturer(), "LENOVO");
}

struct OsReleaseCase {
  const char* name;
  std::string text;
  std::map<std::string, std::string> values;
};

class OsRelease : public ::testing::TestWithParam<OsReleaseCase> {};

// The whole map is compared, so a key that should have been skipped fails the case just as a wrong
// value does.
TEST_P(OsRelease, Parses) { EXPECT_EQ(parseOsRelease(GetParam().text), GetParam().values); }

// Inside double quotes a backslash escapes the next character, while inside single quotes it
// stays. A malformed line is dropped by itself: the unterminated OPEN does not swallow the OK=1
// after it, whose carriage return is also removed. An empty value is kept as "", and it is left to
// the version lookup to treat it as missing.
INSTANTIATE_TEST_SUITE_P(
    Texts, OsRelease,
    ::testing::Values(
        OsReleaseCase{"plain", "ID=debian\nVERSION_ID=12\n", {{"ID", "debian"}, {"VERSION_ID", "12"}}},
        OsReleaseCase{"double_quoted_with_escapes",
                      R"(PRETTY_NAME="Say \"hi\" \\ \$HOME")",
                      {{"PRETTY_NAME", R"(Say "hi" \ $HOME)"}}},
        OsReleaseCase{"single_quoted_is_literal", R"(A='x \" y')", {{"A", R"(x \" y)"}}},
        OsReleaseCase{"comments_blanks_and_junk_skipped",
                      "# comment\n\n  \nnot an assignment\n=value\nBAD-KEY=1\nOPEN=\"unterminated\nOK=1\r\n",
                      {{"OK", "1"}}},
        OsReleaseCase{"later_assignment_wins", "V=1\nV=2\n", {{"V", "2"}}},
        OsReleaseCase{"text_after_the_quote_is_malformed", "V=\"1\" x\n", {}},
        OsReleaseCase{"empty_value", "V=\n", {{"V", ""}}}),
    [](const auto& info) { return info.param.name; });

TEST(FirmwarePlaceholders, AreRecognisedWhateverTheirCase) {
  // Blank and empty texts count as placeholders too, so a field filled with spaces is not reported
  // as a name.
  for (const char* text : {"To Be Filled By O.E.M.", "to be filled by o.e.m.", "Default string", "  ", "",
                           "System manufacturer", "Not Specified", "O.E.M."}) {
    EXPECT_TRUE(isFirmwarePlaceholder(text)) << text;
  }
  // The whole text has to match: "Default string 2" merely starts like a placeholder and is kept.
  for (const char* text : {"LENOVO", "Dell Inc.", "Framework", "Default string 2"}) {
    EXPECT_FALSE(isFirmwarePlaceholder(text)) << text;
  }
}

// The running system: whatever it is, the answers have the promised shape.
TEST(LinuxDeviceInfoOnThisMachine, AnswersEveryQuestion) {
  LinuxDeviceInfo device(LinuxDeviceInfo::Options{"/", "org.pelmora.tests"});
  EXPECT_FALSE(device.manufacturer().empty());
  EXPECT_FALSE(device.modelVersion().empty());
  EXPECT_NE(device.modelVersion(), "unknown") << "uname always names the machine";
  EXPECT_EQ(device.systemName(), "Linux");
  EXPECT_FALSE(device.systemVersion().empty());
  // A system may have no usable machine id, so an absent identifier is accepted. When there is
  // one, 32 digits and 4 hyphens make 36 characters.
  if (auto id = device.identifierForVendor()) {
    EXPECT_EQ(id->size(), 36u);
  }
  // Either answer may be right on an unknown machine, so the test asks only that the call returns.
  [[maybe_unused]] bool isVirtual = device.isVirtual();
  // Prints the answers for whoever reads the test log. The vendor identifier appears just as
  // present or absent, which keeps its value out of the log.
  std::cout << "[ device ] manufacturer=" << device.manufacturer() << " model=" << device.modelVersion()
            << " version=" << device.systemVersion() << " isVirtual=" << (device.isVirtual() ? "true" : "false")
            << " vendorIdentifier=" << (device.identifierForVendor() ? "present" : "absent") << "\n";
}

}  // namespace
}  // namespace pelmora
