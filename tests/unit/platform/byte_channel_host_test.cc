// The host's checks of what the web process sends with a byte channel batch, on real memfds:
// descriptors against buffer numbers, seals, sizes and the limit; and the memfd a result's bytes
// go to the page in.

#include "platform/linux/web_process/byte_channel_host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pelmora {
namespace {

constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// A memfd holding `bytes`, with `seals` added.
int memfdWith(const std::string& bytes, int seals = kAllSeals) {
  // Without MFD_ALLOW_SEALING the memfd starts with F_SEAL_SEAL set, and the later F_ADD_SEALS
  // would fail with EPERM.
  const int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The seals come after the write because F_SEAL_WRITE blocks any further write. Passing 0 skips
  // this step and leaves the memfd unsealed, which one of the refusal cases needs.
  if (seals) EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
  return fd;
}

class ByteChannelHost : public ::testing::Test {
 protected:
  ~ByteChannelHost() override {
    // Descriptors stay open until the test ends, since one descriptor can go into several read
    // calls.
    for (int fd : open_) close(fd);
  }
  int track(int fd) {
    open_.push_back(fd);
    return fd;
  }
  std::optional<std::map<std::uint64_t, Bytes>> read(const std::vector<std::uint64_t>& numbers,
                                                      const std::vector<int>& fds, std::size_t max = 1 << 20) {
    // Cleared before each call, so that a message left by an earlier case cannot satisfy the check
    // that this one gave an error.
    error.clear();
    return readChannelBuffers(numbers, fds, max, error);
  }
  std::string error;
  std::vector<int> open_;
};

TEST_F(ByteChannelHost, ReadsSealedBuffersByTheirNumbers) {
  const int a = track(memfdWith("abc"));
  const int empty = track(memfdWith(""));
  const int odd = track(memfdWith(std::string(65537, '\x7f')));
  // Numbers and descriptors pair up by position: 7 goes with "abc", 2 with the empty memfd and 9
  // with the one of 65537 bytes. The numbers are out of order on purpose, as the result is looked
  // up by number.
  auto buffers = read({7, 2, 9}, {a, empty, odd});
  ASSERT_TRUE(buffers) << error;
  ASSERT_EQ(buffers->size(), 3u);
  EXPECT_EQ(std::string((*buffers)[7].begin(), (*buffers)[7].end()), "abc");
  EXPECT_TRUE((*buffers)[2].empty());
  EXPECT_EQ((*buffers)[9].size(), 65537u);
  EXPECT_TRUE(read({}, {})) << "a batch without buffers";
}

TEST_F(ByteChannelHost, RefusesWhatTheWebProcessMustNotSend) {
  const int good = track(memfdWith("abc"));
  const int other = track(memfdWith("de"));
  const int unsealed = track(memfdWith("abc", 0));
  const int growable = track(memfdWith("abc", F_SEAL_SHRINK | F_SEAL_WRITE));
  const int big = track(memfdWith(std::string(100, 'x')));
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  track(pipeEnds[0]);
  track(pipeEnds[1]);
  struct Case {
    const char* name;
    std::vector<std::uint64_t> numbers;
    std::vector<int> fds;
    std::size_t max;
  };
  // The limit of 1000 is far above the few bytes involved, so a refusal here comes from the
  // pairing or the descriptor and not from the size. The growable memfd lacks just F_SEAL_GROW,
  // which shows that a partial set of seals is not enough.
  const std::vector<Case> cases = {
      {"more descriptors than numbers", {1}, {good, other}, 1000},
      {"fewer descriptors than numbers", {1, 2}, {good}, 1000},
      {"a number twice", {1, 1}, {good, other}, 1000},
      {"not sealed", {1}, {unsealed}, 1000},
      {"not sealed against growing", {1}, {growable}, 1000},
      {"a pipe", {1}, {pipeEnds[0]}, 1000},
      {"a closed descriptor", {1}, {-1}, 1000},
  };
  for (const Case& bad : cases) {
    EXPECT_FALSE(read(bad.numbers, bad.fds, bad.max)) << bad.name;
    EXPECT_FALSE(error.empty()) << bad.name;
  }
}

TEST_F(ByteChannelHost, BuffersOverTheLimitAreLeftOutAndTheRestRead) {
  const int good = track(memfdWith("abc"));
  const int other = track(memfdWith("de"));
  const int big = track(memfdWith(std::string(100, 'x')));
  // 100 + 3 + 2 is 105, so a total equal to the limit still fits.
  auto all = read({1, 2, 3}, {big, good, other}, 105);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u) << "exactly at the limit";
  // 100 is over 99, so buffer 1 is left out. The 3 bytes of buffer 2 are still read, so a buffer
  // left out does not use up the limit.
  auto one = read({1, 2}, {big, good}, 99);
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->contains(1)) << "over the limit by itself";
  EXPECT_EQ(one->at(2).size(), 3u);
  // 100 + 3 is 103 and fits in 104. Adding 2 makes 105, so the third is left out, and the call
  // still succeeds.
  auto together = read({1, 2, 3}, {big, good, other}, 104);
  ASSERT_TRUE(together);
  EXPECT_TRUE(together->contains(1));
  EXPECT_TRUE(together->contains(2));
  EXPECT_FALSE(together->contains(3)) << "the one that takes them over the limit";
}

TEST_F(ByteChannelHost, AResultsMemfdHoldsTheBytesSealed) {
  const Bytes bytes(std::vector<std::uint8_t>{0, 1, 2, 255, 3});
  const int fd = track(sealedMemfdWith(bytes));
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(info.st_size, 5);
  // F_SEAL_SEAL is wanted as well, so the set of seals is final. The mask ignores other seals a
  // kernel may report.
  EXPECT_EQ(fcntl(fd, F_GET_SEALS) & (kAllSeals | F_SEAL_SEAL), kAllSeals | F_SEAL_SEAL);
  EXPECT_LT(write(fd, "x", 1), 0) << "the page cannot be handed bytes that still change";
  // The memfd made for the page also passes the checks on incoming buffers, which gives a round
  // trip of the bytes.
  auto back = read({1}, {fd});
  ASSERT_TRUE(back) << error;
  EXPECT_EQ((*back)[1], bytes);
  const int empty = track(sealedMemfdWith(Bytes{}));
  ASSERT_GE(empty, 0);
  ASSERT_EQ(fstat(empty, &info), 0);
  EXPECT_EQ(info.st_size, 0);
}

}  // namespace
}  // namespace pelmora
