/*
 * Gathers a device's maker, model, system version, vendor identifier and virtual-machine status
 * from text files under one root folder. The public getters go through facts(), which runs
 * readFacts() once and keeps the result. readFacts() tries sources in order of preference through
 * a FileTree, and the helpers above it trim, split and filter what was read. A missing or
 * unreadable file simply moves the search on to the next source, ending in "unknown" or, for the
 * identifier, in no value.
 */
#include "platform/linux/device/device_info_linux.h"

#include <glib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace pelmora {
namespace {

// No file this class reads is anywhere near this; the cap keeps a strange tree from costing memory.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

// Changes only A to Z, whatever the locale; other bytes, UTF-8 sequences included, pass through
// unchanged.
std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  return lowerAscii(text).find(lowerAscii(part)) != std::string::npos;
}

// The result is a view into the caller's text and is valid only as long as that text is. NULs are
// stripped from the end only, mixed with white space in any order.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  // Device-tree strings end in NUL; trailing NULs are no part of the value.
  while (!text.empty() && (text.back() == '\0' || kSpace.find(text.back()) != std::string_view::npos)) {
    text.remove_suffix(1);
  }
  while (!text.empty() && kSpace.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return text;
}

// Paths given to the methods must not begin with a slash: joining an absolute path with the /
// operator discards root_, and the read would leave the tree.
class FileTree {
 public:
  explicit FileTree(std::string root) : root_(std::move(root)) {}

  std::filesystem::path path(std::string_view relative) const { return std::filesystem::path(root_) / relative; }

  // The content of a regular file (links followed); none for anything else or when unreadable.
  std::optional<std::string> read(std::string_view relative) const {
    // The error_code overloads report a failure as false instead of throwing, so a denied or
    // broken path counts as absent.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path(relative), error)) return std::nullopt;
    std::ifstream in(path(relative), std::ios::binary);
    if (!in) return std::nullopt;
    std::string content;
    char buffer[8192];
    // Reads until the end instead of asking for the size, as files under proc report a size of 0.
    // The cap is tested before each 8192-byte chunk, so a larger file is cut after 512 chunks,
    // exactly 4 MiB, and is not refused.
    while (in && content.size() < kMaxFileBytes) {
      in.read(buffer, sizeof buffer);
      // The last read usually comes up short and sets the fail bit; gcount() still tells how many
      // bytes arrived.
      content.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets only the eof and fail bits, so the bad bit alone marks a real read
    // error.
    if (in.bad()) return std::nullopt;
    return content;
  }

  // The file's text without surrounding white space or trailing NULs; none when unreadable or empty.
  std::optional<std::string> value(std::string_view relative) const {
    auto content = read(relative);
    if (!content) return std::nullopt;
    std::string_view text = trimmed(*content);
    if (text.empty()) return std::nullopt;
    return std::string(text);
  }

  bool exists(std::string_view relative) const {
    std::error_code error;
    return std::filesystem::exists(path(relative), error);
  }

 private:
  std::string root_;
};

std::optional<std::string> firmwareName(const FileTree& tree, std::string_view relative) {
  auto text = tree.value(relative);
  if (!text || isFirmwarePlaceholder(*text)) return std::nullopt;
  return text;
}

// Device-tree properties sit under proc/device-tree, a link to sys/firmware/devicetree/base.
std::optional<std::string> deviceTreeProperty(const FileTree& tree, std::string_view name) {
  // The first base that can be read wins. The content is returned raw, NULs included, because
  // "compatible" uses them as separators; callers trim or split it.
  for (std::string_view base : {"proc/device-tree/", "sys/firmware/devicetree/base/"}) {
    auto content = tree.read(std::string(base) + std::string(name));
    if (content) return content;
  }
  return std::nullopt;
}

// Asks for existence instead of reading, since a device-tree node is a directory and read()
// accepts regular files only.
bool deviceTreeHas(const FileTree& tree, std::string_view name) {
  return tree.exists(std::string("proc/device-tree/") + std::string(name)) ||
         tree.exists(std::string("sys/firmware/devicetree/base/") + std::string(name));
}

// Splits a device-tree string list. "a,b" NUL "c,d" NUL is 8 bytes with separators at 3 and 7: it
// gives two parts, and start then equals the size, so the final NUL adds no empty part.
std::vector<std::string> nulSeparated(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = trimmed(text.substr(start, end - start));
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// The maker named by the vendor prefix of a device-tree "compatible" entry ("pine64,pinephone").
std::string makerForVendorPrefix(std::string_view prefix) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kMakers{{
      {"pine64", "Pine64"},
      {"purism", "Purism"},
      {"fairphone", "Fairphone"},
      {"oneplus", "OnePlus"},
      {"xiaomi", "Xiaomi"},
      {"samsung", "Samsung"},
      {"google", "Google"},
      {"lenovo", "Lenovo"},
      {"motorola", "Motorola"},
      {"sony", "Sony"},
      {"raspberrypi", "Raspberry Pi"},
      {"radxa", "Radxa"},
      {"librecomputer", "Libre Computer"},
      {"shift", "SHIFT"},
  }};
  const std::string lower = lowerAscii(prefix);
  for (const auto& [known, maker] : kMakers) {
    if (lower == known) return std::string(maker);
  }
  // An unlisted prefix is returned in its own spelling, which still tells more than "unknown".
  return std::string(prefix);
}

bool hasHypervisorCpuFlag(const FileTree& tree) {
  auto cpuinfo = tree.read("proc/cpuinfo");
  if (!cpuinfo) return false;
  std::string_view text = *cpuinfo;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Moved on before the checks below, so that continue cannot loop on the same line.
    start = end + 1;
    const std::size_t colon = line.find(':');
    // The key is padded with tabs before the colon, hence the trim. Comparing the whole key keeps
    // other lines whose names merely contain "flags" out.
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "flags") continue;
    std::string_view flags = line.substr(colon + 1);
    std::size_t at = 0;
    while (at < flags.size()) {
      std::size_t next = flags.find_first_of(" \t", at);
      if (next == std::string_view::npos) next = flags.size();
      // Compares whole words, so a longer flag containing this text does not count. Repeated
      // blanks only yield empty words.
      if (flags.substr(at, next - at) == "hypervisor") return true;
      at = next + 1;
    }
  }
  return false;
}

bool dmiNamesHypervisor(const FileTree& tree) {
  // The array size must equal the number of entries. A spare slot would hold an empty string,
  // which is found in every name, and any machine with DMI data would then count as virtual.
  static constexpr std::array<std::string_view, 12> kHypervisors{
      "qemu",  "kvm",      "vmware",          "virtualbox",
      "innotek", "xen",    "bochs",           "parallels",
      "bhyve", "amazon ec2", "google compute engine", "openstack"};
  std::vector<std::string> names;
  for (std::string_view field : {"sys_vendor", "product_name", "board_vendor", "bios_vendor", "product_version"}) {
    if (auto text = tree.value(std::string("sys/class/dmi/id/") + std::string(field))) names.push_back(*text);
  }
  for (const std::string& name : names) {
    for (std::string_view hypervisor : kHypervisors) {
      if (containsIgnoringCase(name, hypervisor)) return true;
    }
  }
  // Hyper-V guests: "Microsoft Corporation" / "Virtual Machine" (Surface devices share the maker).
  auto product = tree.value("sys/class/dmi/id/product_name");
  return product && containsIgnoringCase(*product, "virtual machine");
}

// One positive sign is enough. Sources that are missing say nothing, so a tree without any of
// these files counts as real hardware.
bool detectVirtual(const FileTree& tree) {
  if (hasHypervisorCpuFlag(tree) || dmiNamesHypervisor(tree)) return true;
  if (tree.value("sys/hypervisor/type")) return true;
  if (deviceTreeHas(tree, "hypervisor")) return true;
  if (auto compatible = deviceTreeProperty(tree, "compatible")) {
    for (const std::string& entry : nulSeparated(*compatible)) {
      // Compares the whole entry, at any position in the list.
      if (entry == "linux,dummy-virt") return true;
    }
  }
  // WSL 2 runs its kernel in a Hyper-V virtual machine and says so in the release text.
  if (auto release = tree.value("proc/sys/kernel/osrelease"); release && containsIgnoringCase(*release, "microsoft")) {
    return true;
  }
  // A container (Docker, Podman, Toolbx, Distrobox, LXC) shares the kernel and the hardware of
  // its host: it is no virtual machine, and on real hardware the device is real.
  return false;
}

}  // namespace

// The whole text must match after trimming and lowering, so "Default string" is refused while
// "Default string 2" is kept. Entries in the table have to be lower case to be found.
bool isFirmwarePlaceholder(std::string_view text) {
  static constexpr std::array<std::string_view, 17> kPlaceholders{
      "to be filled by o.e.m.", "to be filled by oem", "default string",   "system manufacturer",
      "system product name",    "system version",      "system name",      "o.e.m.",
      "oem",                    "not specified",       "not applicable",   "none",
      "unknown",                "n/a",                 "type1productconfigid", "0123456789",
      "invalid"};
  const std::string lower = lowerAscii(trimmed(text));
  if (lower.empty()) return true;
  return std::find(kPlaceholders.begin(), kPlaceholders.end(), lower) != kPlaceholders.end();
}

std::map<std::string, std::string> parseOsRelease(std::string_view text) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    // Skips lines without an equals sign and lines with an empty key.
    if (equals == 0 || equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    // Blanks are not allowed in a key, so "export NAME=x" and "NAME =x" are both skipped.
    if (!std::all_of(key.begin(), key.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        })) {
      continue;
    }
    std::string_view raw = line.substr(equals + 1);
    std::string value;
    bool wellFormed = true;
    // A quoted value is read up to its matching quote: VERSION_ID="12.4" gives 12.4 without the
    // quotes.
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      const char quote = raw.front();
      std::size_t i = 1;
      bool closed = false;
      for (; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == quote) {
          closed = true;
          ++i;
          break;
        }
        // Only a double quote, backslash, dollar sign or backquote can be escaped, and only inside
        // double quotes. Before any other character the backslash is kept as text: \$ becomes $,
        // while \n stays two characters.
        if (quote == '"' && c == '\\' && i + 1 < raw.size() && std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
          value.push_back(raw[++i]);
          continue;
        }
        value.push_back(c);
      }
      // i stands just past the closing quote, or at the end when none was found. Only white space
      // may follow, so "a"b is dropped as malformed, as is an unclosed value.
      wellFormed = closed && trimmed(raw.substr(i)).empty();
    } else {
      value = std::string(raw);
    }
    // A later assignment of the same key replaces the earlier one.
    if (wellFormed) values[std::string(key)] = std::move(value);
  }
  return values;
}

std::optional<std::string> parseMachineId(std::string_view text) {
  std::string_view id = trimmed(text);
  // The exact length also keeps id[i + 1] in range in the loop below.
  if (id.size() != 32) return std::nullopt;
  std::string bytes;
  bytes.reserve(16);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 32; i += 2) {
    const int high = nibble(id[i]);
    const int low = nibble(id[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make one byte: "a3" gives 10 * 16 + 3 = 163.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; })) return std::nullopt;
  return bytes;
}

// The same machine id and bundle identifier give the same text each time, while another bundle
// identifier gives an unrelated one. No state is stored, so changing any step here changes the
// identifier of existing installations.
std::string applicationSpecificIdentifier(std::string_view machineIdBytes, std::string_view bundleIdentifier) {
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(machineIdBytes.data()), machineIdBytes.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(bundleIdentifier.data()), static_cast<gssize>(bundleIdentifier.size()));
  std::array<guint8, 32> digest{};
  // In and out: the room in the buffer before the call, the bytes written after it.
  gsize length = digest.size();
  g_hmac_get_digest(hmac, digest.data(), &length);
  g_hmac_unref(hmac);

  // Overwrites the high bits that a UUID reserves and keeps the rest: in byte 6, C7 becomes 47; in
  // byte 8, C5 becomes 85.
  digest[6] = static_cast<guint8>((digest[6] & 0x0F) | 0x40);  // version 4
  digest[8] = static_cast<guint8>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  // Uses the first 16 of the 32 digest bytes. Dashes before bytes 4, 6, 8 and 10 give groups of 8,
  // 4, 4, 4 and 12 digits: 32 digits and 4 dashes, the 36 reserved above.
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0F]);
  }
  return text;
}

LinuxDeviceInfo::LinuxDeviceInfo(Options options) : options_(std::move(options)) {
  // An empty root would make the paths relative to the working directory, and readFacts() would
  // not recognise the running system.
  if (options_.root.empty()) options_.root = "/";
}

const LinuxDeviceInfo::Facts& LinuxDeviceInfo::facts() const {
  // Concurrent first callers wait for a single read. facts_ is not written again afterwards, so
  // the returned reference can be read without a lock. If readFacts() throws, the next call tries
  // again.
  std::call_once(once_, [this] { facts_ = readFacts(); });
  return facts_;
}

LinuxDeviceInfo::Facts LinuxDeviceInfo::readFacts() const {
  const FileTree tree(options_.root);
  const bool runningSystem = options_.root == "/";
  Facts facts;

  std::optional<std::string> treeModel;
  std::optional<std::string> treeMaker;
  if (auto model = deviceTreeProperty(tree, "model")) {
    if (std::string_view text = trimmed(*model); !text.empty()) treeModel = std::string(text);
  }
  if (auto compatible = deviceTreeProperty(tree, "compatible")) {
    // The first entry names the exact board and later ones more general matches, so the maker
    // comes from the first. Without a comma, or with nothing before it, there is no vendor prefix
    // to use.
    auto entries = nulSeparated(*compatible);
    if (!entries.empty()) {
      const std::size_t comma = entries.front().find(',');
      if (comma != std::string::npos && comma > 0) treeMaker = makerForVendorPrefix(entries.front().substr(0, comma));
    }
  }

  // DMI comes before the device tree, and firmwareName() turns placeholder texts into no value, so
  // the search goes on past a vendor field that was never filled in.
  auto maker = firmwareName(tree, "sys/class/dmi/id/sys_vendor");
  if (!maker) maker = firmwareName(tree, "sys/class/dmi/id/board_vendor");
  if (!maker) maker = treeMaker;
  facts.manufacturer = maker.value_or("unknown");

  auto model = firmwareName(tree, "sys/class/dmi/id/product_name");
  if (!model) model = firmwareName(tree, "sys/class/dmi/id/board_name");
  if (!model) model = treeModel;
  if (!model) model = tree.value("proc/sys/kernel/arch");
  struct utsname names {};
  // uname describes the kernel this process runs on, so it is asked only when the root is "/"; for
  // another tree it would mix the host's values into that tree's facts.
  const bool haveUname = runningSystem && ::uname(&names) == 0;
  if (!model && haveUname && names.machine[0] != '\0') model = std::string(names.machine);
  facts.model = model.value_or("unknown");

  std::optional<std::string> osRelease = tree.read("etc/os-release");
  // The second file is tried only when the first cannot be read. A first file without VERSION_ID
  // leads to the kernel release instead.
  if (!osRelease) osRelease = tree.read("usr/lib/os-release");
  std::optional<std::string> version;
  if (osRelease) {
    auto values = parseOsRelease(*osRelease);
    // Trimmed again because quotes can preserve blanks: VERSION_ID=" 12 " is reported as 12, and
    // one holding only blanks counts as missing.
    if (auto found = values.find("VERSION_ID"); found != values.end() && !trimmed(found->second).empty()) {
      version = std::string(trimmed(found->second));
    }
  }
  if (!version) version = tree.value("proc/sys/kernel/osrelease");
  if (!version && haveUname && names.release[0] != '\0') version = std::string(names.release);
  facts.version = version.value_or("unknown");

  std::optional<std::string> machineId;
  for (std::string_view file : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
    // A file that exists but holds no valid id does not end the search; the second one is still
    // tried.
    if (auto content = tree.read(file)) machineId = parseMachineId(*content);
    if (machineId) break;
  }
  if (machineId) facts.vendorIdentifier = applicationSpecificIdentifier(*machineId, options_.bundleIdentifier);

  facts.isVirtual = detectVirtual(tree);
  return facts;
}

std::string LinuxDeviceInfo::manufacturer() const { return facts().manufacturer; }
std::string LinuxDeviceInfo::modelVersion() const { return facts().model; }
std::string LinuxDeviceInfo::systemVersion() const { return facts().version; }
std::optional<std::string> LinuxDeviceInfo::identifierForVendor() const { return facts().vendorIdentifier; }
bool LinuxDeviceInfo::isVirtual() const { return facts().isVirtual; }

}  // namespace pelmora
