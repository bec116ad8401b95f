/*
 * Unpacks a web process message into text, buffer numbers and duplicated descriptors, then turns
 * those descriptors into byte vectors the host owns. The two steps are separate calls: the caller
 * passes the numbers and descriptors from the first into the second, and still has to close the
 * descriptors afterwards. The opposite direction packs bytes into a new sealed memfd. No state is
 * kept between calls.
 */
#include "platform/linux/web_process/byte_channel_host.h"

#include "base/log.h"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace pelmora {

std::optional<ByteBatchMessageParts> byteBatchMessageParts(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssat)"))) return std::nullopt;
  const char* uri = nullptr;
  const char* text = nullptr;
  GVariant* list = nullptr;
  // The two strings are borrowed from the parameters and copied into the parts below; the list is
  // a reference of its own, released once its numbers are copied.
  g_variant_get(parameters, "(&s&s@at)", &uri, &text, &list);
  gsize count = 0;
  const auto* numbers = static_cast<const guint64*>(g_variant_get_fixed_array(list, &count, sizeof(guint64)));
  ByteBatchMessageParts parts{uri, text, std::vector<std::uint64_t>(numbers, numbers + count), {}};
  g_variant_unref(list);
  if (GUnixFDList* fdList = webkit_user_message_get_fd_list(message)) {
    const int length = g_unix_fd_list_get_length(fdList);
    // A descriptor that cannot be duplicated is stored as -1, which keeps later positions matched
    // to their numbers; readChannelBuffers refuses it.
    for (int i = 0; i < length; ++i) parts.fds.push_back(g_unix_fd_list_get(fdList, i, nullptr));
  }
  return parts;
}

namespace {

constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
// Zero is a valid size, so an unread buffer needs a mark of its own.
constexpr std::size_t kUnread = static_cast<std::size_t>(-1);

}  // namespace

std::optional<std::map<std::uint64_t, Bytes>> readChannelBuffers(const std::vector<std::uint64_t>& numbers,
                                                                 const std::vector<int>& fds, std::size_t maxBytes,
                                                                 std::string& error) {
  if (numbers.size() != fds.size()) {
    error = std::to_string(fds.size()) + " descriptors for " + std::to_string(numbers.size()) + " buffers";
    return std::nullopt;
  }
  if (std::set<std::uint64_t>(numbers.begin(), numbers.end()).size() != numbers.size()) {
    error = "a buffer number given twice";
    return std::nullopt;
  }
  std::vector<std::size_t> sizes;
  std::size_t total = 0;
  for (int fd : fds) {
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      error = "a buffer that is not a memory file";
      return std::nullopt;
    }
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kRequiredSeals) != kRequiredSeals) {
      error = "a buffer whose memory file is not sealed";
      return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Over the limit, a buffer is left unread: its argument then names nothing and its call
    // fails as one with a bad argument, while the other calls run.
    if (size > maxBytes || total + size > maxBytes) {
      sizes.push_back(kUnread);
      continue;
    }
    // Skipped buffers add nothing here: with a limit of 100, sizes 60, 50 and 30 leave out the
    // second and still read the third, for 90 in all.
    total += static_cast<std::size_t>(size);
    sizes.push_back(static_cast<std::size_t>(size));
  }
  // Mapping starts only after every descriptor has passed the checks.
  std::map<std::uint64_t, Bytes> buffers;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (sizes[i] == kUnread) {
      logf("ERROR: A byte buffer of a call is larger than the bridge takes ({} bytes in all); the call fails.",
           maxBytes);
      continue;
    }
    // This creates the entry even for an empty buffer, so its number is still found; an unread one
    // has no entry. Mapping zero bytes would fail.
    Bytes& bytes = buffers[numbers[i]];
    if (sizes[i] == 0) continue;
    // Sealed against shrinking: the mapping stays whole while it is read.
    void* data = mmap(nullptr, sizes[i], PROT_READ, MAP_PRIVATE, fds[i], 0);
    if (data == MAP_FAILED) {
      error = "a buffer that cannot be mapped";
      return std::nullopt;
    }
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes.assign(begin, begin + sizes[i]);
    munmap(data, sizes[i]);
  }
  return buffers;
}

int sealedMemfdWith(const Bytes& bytes) {
  const int fd = memfd_create("pelmora-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  // Sealing comes last because the write seal blocks write(). The file offset stays at the end, so
  // a reader needs a mapping or positioned reads.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace pelmora
