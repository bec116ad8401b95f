/*
 * Holds user defaults in two in-memory maps, values_ and registered_, and carries values_ to and
 * from a property list on disk. Construction parses the file into values_; lookups try values_
 * first and fall back to registered_, which is not written out. Setting or removing a value
 * advances a generation counter, and synchronize compares it with the last saved generation to
 * decide whether a save is due. A save copies values_, converts the copy to libplist nodes and
 * replaces the file. lock_ covers the maps and counters briefly, while writeLock_ spans a whole
 * save and is taken before lock_.
 */
#include "platform/linux/files/user_defaults_plist.h"

#include "base/log.h"
#include "base/property_list_depth.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

namespace pelmora {
namespace {

// A defaults file larger than this is not something we wrote; it is treated as damaged.
constexpr std::uintmax_t kMaximumFileBytes = 64ull * 1024 * 1024;
// Deeper nesting than this is treated as damage (and never written).
constexpr int kMaximumDepth = kMaximumPropertyListDepth;

// plist_free releases a node with everything below it, so only a root may be owned this way; items
// fetched from a container still belong to that container.
struct PlistDeleter {
  void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist hands out strings, data and dictionary iterators as malloc memory, which must go back
// through free rather than delete.
struct MallocDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using MallocText = std::unique_ptr<char, MallocDeleter>;

// Property list node → JSON; none for kinds with no JSON form (dates, UIDs) or too deep.
// `depth` counts the containers around `node`, the root dictionary being 0.
std::optional<Json> jsonFromPlist(plist_t node, int depth) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return Json(value != 0);
    }
    case PLIST_UINT: {
      // This libplist keeps every integer in 64 bits and writes them signed.
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return Json(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return Json(value);
    }
    case PLIST_STRING: {
      char* raw = nullptr;
      plist_get_string_val(node, &raw);
      MallocText text(raw);
      return Json(std::string(text ? text.get() : ""));
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      std::uint64_t length = 0;
      plist_get_data_val(node, &raw, &length);
      MallocText data(raw);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.get());
      // With no data the pointer is null, and the range becomes null to null whatever `length`
      // says, giving an empty binary value.
      return Json::binary(Bytes::container_type(bytes, bytes + (bytes ? length : 0)));
    }
    case PLIST_ARRAY: {
      // Only containers are checked, since a scalar adds no level. An array directly under the
      // root has depth 1 and its elements are visited with depth 2.
      if (depth > kMaximumDepth) return std::nullopt;
      Json list = Json::array();
      const std::uint32_t size = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < size; ++i) {
        std::optional<Json> item = jsonFromPlist(plist_array_get_item(node, i), depth + 1);
        // One unsupported element rejects the whole array: a number followed by a date gives none,
        // not a shorter list. The refusal travels up to the top-level entry, which load then
        // skips.
        if (!item) return std::nullopt;
        list.push_back(std::move(*item));
      }
      return list;
    }
    case PLIST_DICT: {
      if (depth > kMaximumDepth) return std::nullopt;
      Json map = Json::object();
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      // Frees the iterator on the early return below as well as at the end of the loop.
      std::unique_ptr<void, MallocDeleter> iteratorOwner(iterator);
      for (;;) {
        char* rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &rawKey, &item);
        MallocText key(rawKey);
        // A null item marks the end of the dictionary. The key is a copy to free, but the item is
        // borrowed from `node` and must not be freed here.
        if (item == nullptr) break;
        std::optional<Json> value = jsonFromPlist(item, depth + 1);
        if (!value) return std::nullopt;
        map[key ? key.get() : ""] = std::move(*value);
      }
      return map;
    }
    default:
      return std::nullopt;
  }
}

// JSON → property list node. REQUIRES: isPropertyListValue(value).
plist_t plistFromJson(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return plist_new_string(value.get_ref<const std::string&>().c_str());
    case Json::value_t::boolean:
      return plist_new_bool(value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      // The bits of a negative number pass through unchanged: -1 becomes 18446744073709551615
      // here, and the cast to a signed integer in jsonFromPlist makes it -1 again.
      return plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned:
      return plist_new_uint(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return plist_new_real(value.get<double>());
    case Json::value_t::binary: {
      const Bytes& bytes = value.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case Json::value_t::array: {
      plist_t list = plist_new_array();
      // The array takes ownership of each new node, so freeing the root later frees them all; the
      // same holds for dictionary items below.
      for (const Json& item : value) plist_array_append_item(list, plistFromJson(item));
      return list;
    }
    case Json::value_t::object: {
      plist_t map = plist_new_dict();
      for (const auto& [key, item] : value.items()) plist_dict_set_item(map, key.c_str(), plistFromJson(item));
      return map;
    }
    default:
      return plist_new_string("");  // unreachable for checked values
  }
}

std::string errnoText(int error) { return std::strerror(error); }

// Writes `bytes` to `path` through a temporary file in the same folder: write, flush to disk,
// rename, then flush the folder so the rename itself is durable.
bool writeAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path folder = target.parent_path();
  // A bare file name such as "a.plist" has an empty parent path; the current folder then serves
  // both for the creation here and for the flush at the end.
  if (folder.empty()) folder = ".";
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) {
    error = "cannot create folder " + folder.string() + ": " + code.message();
    return false;
  }

  // mkostemp overwrites the six X characters in place, so afterwards this string is the real name
  // to rename or unlink. Staying in the target's folder keeps the rename within one file system.
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a temporary file: " + errnoText(errno);
    return false;
  }
  // For failures while `fd` is still open. Callers build the message first, so errno is read
  // before close and unlink can change it.
  auto abandon = [&](std::string why) {
    ::close(fd);
    ::unlink(temporary.c_str());
    error = std::move(why);
    return false;
  };
  std::size_t written = 0;
  // write may accept only part of the data: if 4096 of 10000 bytes go through, the next call
  // starts at 4096 with 5904 left. An interrupted call is simply repeated.
  while (written < bytes.size()) {
    const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (step < 0) {
      if (errno == EINTR) continue;
      return abandon("write failed: " + errnoText(errno));
    }
    written += static_cast<std::size_t>(step);
  }
  // Must come before the rename, or a crash could leave the final name pointing at content that
  // never reached the disk.
  if (::fsync(fd) != 0) return abandon("fsync failed: " + errnoText(errno));
  if (::close(fd) != 0) {
    // The descriptor is gone even when close fails, so `abandon`, which would close it a second
    // time, cannot be used. errno is saved because unlink may overwrite it.
    const int closeError = errno;
    ::unlink(temporary.c_str());
    error = "close failed: " + errnoText(closeError);
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    error = "rename failed: " + errnoText(renameError);
    return false;
  }
  // Best effort: the new file is already in place, so failing to open or flush the folder does not
  // turn the save into a failure.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return true;
}

}  // namespace

PlistUserDefaults::PlistUserDefaults(std::string path) : path_(std::move(path)) { load(); }

PlistUserDefaults::~PlistUserDefaults() {
  bool pending;
  {
    // The scope ends before synchronize is called, because that takes lock_ itself and std::mutex
    // is not recursive.
    std::lock_guard guard(lock_);
    pending = generation_ != savedGeneration_;
  }
  if (pending) synchronize();
}

void PlistUserDefaults::load() {
  namespace fs = std::filesystem;
  std::error_code code;
  const auto status = fs::status(path_, code);
  // Tested before `code`, so a missing file counts as an empty store and is neither logged nor
  // moved aside.
  if (status.type() == fs::file_type::not_found) return;

  std::string problem;
  std::string bytes;
  if (code) {
    problem = code.message();
  } else if (!fs::is_regular_file(status)) {
    // `code` is looked at before `size`, which means nothing after an error. A file of exactly 64
    // MiB passes and one byte more is refused; sizes within the limit also fit the 32-bit length
    // passed to the parser.
    problem = "not a regular file";
  } else if (const auto size = fs::file_size(path_, code); code || size > kMaximumFileBytes) {
    problem = code ? code.message() : "file too large";
  } else {
    std::ifstream in(path_, std::ios::binary);
    if (!in.is_open()) {
      problem = "cannot open the file";
    } else {
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (in.bad()) problem = "cannot read the file";
    }
  }

  // Works on the raw bytes, so a file it refuses never reaches libplist's parser.
  if (problem.empty() && !propertyListNestingWithin(bytes)) {
    problem = fmt::format("nested deeper than {} levels, or its structure is broken", kMaxPropertyListNesting);
  }
  std::map<std::string, Json> loaded;
  if (problem.empty()) {
    plist_t rootNode = nullptr;
    // An empty file leaves the root null and is therefore reported as damaged, unlike a missing
    // one.
    if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &rootNode);
    PlistPtr root(rootNode);
    if (!root) {
      problem = "not a property list";
    } else if (plist_get_node_type(root.get()) != PLIST_DICT) {
      problem = "the property list is not a dictionary";
    } else {
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(root.get(), &iterator);
      std::unique_ptr<void, MallocDeleter> iteratorOwner(iterator);
      for (;;) {
        char* rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(root.get(), iterator, &rawKey, &item);
        MallocText key(rawKey);
        if (item == nullptr) break;
        const std::string name = key ? key.get() : "";
        // Depth starts at 1 because the root dictionary already surrounds the item. A refused item
        // costs only its own entry; the others still load.
        if (std::optional<Json> value = jsonFromPlist(item, 1)) {
          loaded.insert_or_assign(name, std::move(*value));
        } else {
          logf("User default {} in {} has a kind of value that is not supported; it is ignored", name, path_);
        }
      }
    }
  }

  if (!problem.empty()) {
    const std::string aside = path_ + ".damaged";
    std::error_code renameError;
    // A regular file already kept under that name is replaced, so only the latest damaged one
    // remains.
    fs::rename(path_, aside, renameError);
    if (renameError) {
      logf("User defaults file {} is damaged ({}); starting empty. It could not be moved aside: {}", path_,
           problem, renameError.message());
    } else {
      logf("User defaults file {} is damaged ({}); starting empty. The damaged file is kept as {}", path_,
           problem, aside);
    }
    // values_ stays empty and both generations stay equal, so nothing is written to the path until
    // a value is set.
    return;
  }
  std::lock_guard guard(lock_);
  // The generations are left alone, so freshly loaded values count as saved.
  values_ = std::move(loaded);
}

// Returns a copy, so the caller holds nothing that lock_ guards. With 12 registered and 14 set for
// a key the answer is 14; once the set value is removed it is 12 again.
std::optional<Json> PlistUserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard guard(lock_);
  if (const auto found = values_.find(key); found != values_.end()) return found->second;
  if (const auto found = registered_.find(key); found != registered_.end()) return found->second;
  return std::nullopt;
}

bool PlistUserDefaults::setObject(const Json& value, const std::string& forKey) {
  // Null means removal and succeeds even when the key is absent. It is handled before lock_ is
  // taken, since removeObjectForKey locks it too.
  if (value.is_null()) {
    removeObjectForKey(forKey);
    return true;
  }
  // Keys reach libplist as C strings, so one with an embedded NUL would be cut short in the file.
  // The value check establishes what plistFromJson requires at save time.
  if (forKey.find('\0') != std::string::npos || !isPropertyListValue(value)) return false;
  std::lock_guard guard(lock_);
  values_.insert_or_assign(forKey, value);
  ++generation_;
  return true;
}

void PlistUserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard guard(lock_);
  // Removing an absent key changes nothing and so causes no write.
  if (values_.erase(key) > 0) ++generation_;
}

void PlistUserDefaults::registerDefaults(const std::map<std::string, Json>& defaults) {
  std::lock_guard guard(lock_);
  for (const auto& [key, value] : defaults) {
    // Unsuitable entries are skipped silently while the rest are registered. The generation does
    // not move, as registered values are not part of the file.
    if (value.is_null() || !isPropertyListValue(value)) continue;
    registered_.insert_or_assign(key, value);
  }
}

bool PlistUserDefaults::synchronize() {
  // Taken before lock_, and never the other way round, which rules out a deadlock between the two.
  // lock_ is free during the disk write, so reads and changes can go on meanwhile.
  std::lock_guard writing(writeLock_);
  std::map<std::string, Json> snapshot;
  std::uint64_t generation;
  {
    std::lock_guard guard(lock_);
    if (generation_ == savedGeneration_) return true;
    // Copied under the same lock as the generation, so the number describes exactly these values.
    snapshot = values_;
    generation = generation_;
  }

  PlistPtr root(plist_new_dict());
  for (const auto& [key, value] : snapshot) plist_dict_set_item(root.get(), key.c_str(), plistFromJson(value));
  char* rawXml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &rawXml, &length);
  if (rawXml == nullptr) {
    logf("Could not write user defaults to {}: the property list could not be serialised", path_);
    return false;
  }
  const std::string xml(rawXml, length);
  plist_to_xml_free(rawXml);

  std::string error;
  if (!writeAtomically(path_, xml, error)) {
    logf("Could not write user defaults to {}: {}", path_, error);
    return false;
  }
  std::lock_guard guard(lock_);
  // Records the generation of the snapshot, not the current one. If 5 was copied and a change
  // during the write made it 6, 5 is stored and the next synchronize still sees work to do. A
  // failed save returns earlier, so its changes stay pending.
  savedGeneration_ = generation;
  return true;
}

}  // namespace pelmora
