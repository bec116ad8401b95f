// The transfer service against a real server on 127.0.0.1, over HTTP and HTTPS.

#include "fakes/raw_http_server.h"
#include "fakes/test_http_server.h"
#include "fakes/transfer_test_host.h"
#include "plugins/file_transfer/multipart_body.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace pelmora::testing {
namespace {

// Held as integers to match status() below, which casts a result's status in the same way.
constexpr int kOK = static_cast<int>(PLMCommandStatus::OK);
constexpr int kError = static_cast<int>(PLMCommandStatus::Error);
constexpr int kIOError = static_cast<int>(PLMCommandStatus::IOError);

// Readable filler that shows lost, repeated or swapped pieces. The i / 13 term stretches the
// repeat from 26 to 169 bytes, and 4096 is no multiple of that, so two neighbouring 4096-byte
// pieces differ. The text begins "aho": offsets 0, 7 and 14 from 'a'.
std::string pattern(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return text;
}

std::string gzipped(const std::string& text) {
  z_stream stream{};
  // The window bits 31 are 15 + 16, which makes zlib write a gzip header and trailer in place of
  // its own.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // compressBound allows for the smaller zlib wrapper, so the extra 64 bytes leave room for the
  // gzip one. With enough room, the single deflate call with Z_FINISH below completes the stream.
  std::string out(compressBound(text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // The buffer is cut to the bytes really written, and this reads total_out before deflateEnd
  // tears the stream down.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// "a" and then `count` times "é": an odd number of bytes before each character.
std::string oddText(std::size_t count) {
  // The text has 1 + 2 * count bytes, so a cut at an even, non-zero length splits a character. Cut
  // at 4 bytes, for example, it keeps "a", one whole "é" and the first byte of the next.
  std::string text = "a";
  for (std::size_t i = 0; i < count; ++i) text += "\u00e9";
  return text;
}

// Holds a slow response until released (or until a generous limit passes).
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  // Stays true once set, so waits that come after the release return at once. A gate cannot be
  // closed again.
  bool open = false;
  std::atomic<bool> finished{false};
  void release() {
    // The flag changes under the lock, so a waiter cannot test it, miss the notification and then
    // sleep on.
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock guard(lock);
    // The predicate covers both a release that came before the wait and a spurious wake-up. After
    // 20 seconds the wait gives up and the handler goes on, so a forgotten release slows a test
    // but does not hang it.
    changed.wait_for(guard, std::chrono::seconds(20), [&] { return open; });
  }
};

int status(const PLMPluginResult& result) { return static_cast<int>(result.status()); }

// A result that keeps the callback promises more to come, which is what marks it as progress; the
// closing result does not keep it.
std::vector<PLMPluginResult> progressOf(const std::vector<PLMPluginResult>& results) {
  std::vector<PLMPluginResult> progress;
  for (const auto& result : results) {
    if (result.keepCallback()) progress.push_back(result);
  }
  return progress;
}

// A transfer must answer exactly once, or not at all after a page reset, so tests compare this
// with 1 or 0.
std::size_t finalCount(const std::vector<PLMPluginResult>& results) {
  std::size_t count = 0;
  for (const auto& result : results) count += result.keepCallback() ? 0 : 1;
  return count;
}

// Files in a directory other than `keep` (left-over temporary files show up here).
std::vector<std::string> othersIn(const std::string& directory, const std::string& keep) {
  std::vector<std::string> names;
  // Looks only at regular files of this one directory. Subdirectories and their contents do not
  // count, so a test may download into a subfolder and still find the directory itself unchanged.
  for (const auto& item : std::filesystem::directory_iterator(directory)) {
    if (item.is_regular_file() && item.path().filename() != keep) names.push_back(item.path().filename().string());
  }
  return names;
}

// Arguments of an upload of `source` to `server`, the other arguments at their defaults.
Json uploadArguments(const std::string& source, const std::string& server, const std::string& id) {
  // Tests replace or rely on these positions: 2 is the name of the file's part, 3 its file name, 4
  // the MIME type, 5 the form fields, 8 the headers, 9 the transfer's id and 10 the HTTP method.
  return Json::array({source, server, nullptr, nullptr, nullptr, nullptr, false, true, nullptr, id, nullptr});
}

class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the server's threads start: they read it, and a request reaches them through a
    // socket, which gives no order ThreadSanitizer can see.
    body = pattern(300 * 1024);
    server.http().Get("/text", [this](const httplib::Request& request, httplib::Response& response) {
      // cpp-httplib passes HEAD requests to the Get handlers, so a handler has to tell them apart
      // by the method in order to count them.
      if (request.method == "HEAD") ++heads;
      response.set_content(body, "application/octet-stream");
    });
    // The body goes out chunked, without a Content-Length, so the client can learn the size only
    // from a HEAD request. A test chooses through headAnnouncesLength whether that request gets
    // the length, and through unsizedStatus which status the body comes with.
    server.http().Get("/unsized", [this](const httplib::Request& request, httplib::Response& response) {
      if (request.method == "HEAD") {
        ++heads;
        if (headAnnouncesLength) {
          response.set_header("Content-Length", std::to_string(body.size()));
        } else {
          // An empty chunked answer carries no Content-Length, which leaves the client without a
          // size even after asking.
          response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
            sink.done();
            return true;
          });
        }
        // Lets the GET body, which waits on this gate after its first piece, run to its end.
        headSeen.release();
        return;
      }
      response.status = unsizedStatus;
      // After a first piece, the rest of a 200 body waits for the HEAD request, so that its
      // answer comes before the end.
      const bool waitForHead = unsizedStatus == 200;
      // The provider is called again with the offset reached so far: offset 0 sends 4096 bytes,
      // and the next call sends the remaining 74 pieces of the 307,200-byte body. With a status of
      // 206 it does not wait, since no HEAD request is expected to open the gate.
      response.set_chunked_content_provider("application/octet-stream", [this, waitForHead](std::size_t offset,
                                                                                            httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write(body.data(), 4096);
          return true;
        }
        if (waitForHead) headSeen.wait();
        for (std::size_t at = offset; at < body.size(); at += 4096) {
          sink.write(body.data() + at, std::min<std::size_t>(4096, body.size() - at));
        }
        // Marks the end of the chunked body; without it the server would go on calling the
        // provider for more.
        sink.done();
        return true;
      });
    });
    server.http().Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
      response.set_content("server says " + std::string(request.matches[1]), "text/plain");
    });
    server.http().Get("/cut", [this](const httplib::Request&, httplib::Response& response) {
      // The full length is announced but only half is sent, 153,600 of 307,200 bytes. Returning
      // false on the second call ends the response there, so the client sees a body shorter than
      // promised.
      response.set_content_provider(body.size(), "text/plain",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset > 0) return false;  // closes in the middle of the body
                                      sink.write(body.data(), body.size() / 2);
                                      return true;
                                    });
    });
    server.http().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      // The first 1000 bytes go out at once, enough for a first progress result. The rest waits at
      // the gate, which gives a test a transfer that is surely in the middle of its body.
      response.set_content_provider(body.size(), "text/plain",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0) {
                                        sink.write(body.data(), 1000);
                                        return true;
                                      }
                                      gate.wait();
                                      // The write fails when the client has gone, and passing that
                                      // on ends the response.
                                      const bool written = sink.write(body.data() + offset, body.size() - offset);
                                      gate.finished = true;
                                      return written;
                                    });
    });
    server.http().Get("/redirect", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(server.url("/text"));
    });
    server.http().Get("/gzip", [this](const httplib::Request&, httplib::Response& response) {
      // The Content-Length then counts the compressed bytes, while the client is expected to write
      // the longer, decoded body.
      response.set_header("Content-Encoding", "gzip");
      response.set_content(gzipped(body), "text/plain");
    });
    server.http().Get("/headers", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard guard(seenLock);
      seen = request.headers;
      response.set_content("ok", "text/plain");
    });
    // Text whose 1 MiB cap falls inside a two-byte character.
    server.http().Get("/utf8-error", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      // 600 * 1024 characters of two bytes and the "a" make 1,228,801 bytes, more than the
      // 1,048,576 of the cap.
      response.set_content(oddText(600 * 1024), "text/plain; charset=utf-8");
    });
    // A text body cut by the server inside a character: the first byte of an "é", then the end.
    server.http().Get("/utf8-cut", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content_provider(10000, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        // 2001 bytes of whole characters and one byte of the next make 2002, far short of the
        // 10,000 announced, so the connection ends inside a character.
        const std::string partial = oddText(1000) + "\xC3";
        sink.write(partial.data(), partial.size());
        return true;
      });
    });
    // A HEAD to the address before a redirect gets a wrong length.
    server.http().Get("/moved", [this](const httplib::Request& request, httplib::Response& response) {
      if (request.method == "HEAD") {
        ++headsBeforeRedirect;
        // A client that asked here would report a total of 7, which the test would see, as well as
        // the count of such requests.
        response.set_header("Content-Length", "7");
        return;
      }
      response.set_redirect(server.url("/unsized"));
    });
    server.http().Get("/large-error", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content(std::string(3 * 1024 * 1024, 'e'), "text/plain");
    });
    // The raw body, also of multipart requests (which the server would otherwise take apart).
    auto receive = [this](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
      // A multipart request fills only parsed, and raw stays empty; for other requests it is the
      // other way round. Both are stored below, so each upload replaces what the one before it
      // left.
      std::string raw;
      std::vector<httplib::MultipartFormData> parsed;
      if (request.is_multipart_form_data()) {
        reader(
            [&](const httplib::MultipartFormData& part) {
              parsed.push_back(part);
              return true;
            },
            [&](const char* data, std::size_t length) {
              // A part's content may come in several pieces, so each is appended to the latest
              // part. The header callback above runs first for a part, so there is one to append
              // to.
              parsed.back().content.append(data, length);
              return true;
            });
      } else {
        reader([&](const char* data, std::size_t length) {
          raw.append(data, length);
          return true;
        });
      }
      // Taken only once the whole body has been read, so the fields change together and a test
      // never finds half a request in them.
      std::lock_guard guard(seenLock);
      parts = parsed;
      seen = request.headers;
      received = raw;
      receivedMethod = request.method;
      response.status = uploadStatus;
      response.set_content(uploadAnswer, "text/plain");
    };
    server.http().Post("/upload", receive);
    server.http().Put("/upload", receive);
    server.start();

    documents = host.files.documents();
    // Fourteen bytes that failed transfers must leave alone; expectOldTargetIntact compares them.
    FileTestHost::writeText(documents + "/old.txt", "the old target");
  }
  void TearDown() override {
    // The gates open before the server stops, so that a handler still waiting at one returns at
    // once and not after its 20 seconds.
    gate.release();
    headSeen.release();
    server.stop();
  }

  // The lookup in httplib::Headers ignores case, so "User-Agent" also finds a header sent as
  // "user-agent". The text "(none)" stands for a header that did not arrive.
  std::string headerSeen(const std::string& name) {
    std::lock_guard guard(seenLock);
    auto found = seen.find(name);
    return found == seen.end() ? "(none)" : found->second;
  }

  // Runs one download and returns the message of its closing result. The callback id is `id` and
  // the transfer id is "t-" plus `id`, so two downloads in one test need different ids to keep
  // their results apart.
  Json download(const std::string& path, const std::string& target, const std::string& id = "c1",
                Json headers = nullptr) {
    host.call("download", {server.url(path), target, false, "t-" + id, headers}, id);
    return host.finalMessage(id);
  }

  // Checks the old file's content, and that nothing is left over: no temporary file beside it, no
  // active transfer and no open background task. A test that succeeds in writing directly into
  // Documents cannot use it, since the new file would count as left over.
  void expectOldTargetIntact() {
    EXPECT_EQ(FileTestHost::readText(documents + "/old.txt"), "the old target");
    EXPECT_EQ(othersIn(documents, "old.txt"), std::vector<std::string>{});
    EXPECT_EQ(host.plugin->activeTransferCount(), 0u);
    EXPECT_EQ(host.application.openBackgroundTasks(), 0u);
  }

  // The handlers use the members declared after this one, and those are destroyed before it.
  // TearDown therefore stops the server while they still exist.
  TestHttpServer server;
  TransferTestHost host;
  // Set once before the server starts and not changed afterwards, so the handlers read it without
  // a lock.
  std::string body;
  std::string documents;
  const std::string oldTarget = FileTestHost::url("persistent", "/old.txt");
  std::atomic<int> heads{0};
  std::atomic<int> headsBeforeRedirect{0};
  // Set by a test and read by the server's threads (atomic: see SetUp).
  std::atomic<bool> headAnnouncesLength{true};
  std::atomic<int> unsizedStatus{200};
  Gate gate;
  Gate headSeen;
  // Guards what the upload and header handlers store for the test: seen, received, parts and
  // receivedMethod, as well as uploadAnswer, which goes the other way.
  std::mutex seenLock;
  httplib::Headers seen;
  std::string received;
  std::vector<httplib::MultipartFormData> parts;
  std::string receivedMethod;
  std::atomic<int> uploadStatus{200};
  std::string uploadAnswer = "stored";  // guarded by seenLock while the server runs
};

// Downloads ---------------------------------------------------------------------------------

TEST_F(FileTransferTest, DownloadWithLengthSendsComputableProgressAndTheEntry) {
  host.call("download", {server.url("/text"), FileTestHost::url("persistent", "/dir/a.txt"), false, "t1"}, "c1");
  std::vector<PLMPluginResult> results = host.waitForEnd("c1");
  ASSERT_FALSE(results.empty());
  std::vector<PLMPluginResult> progress = progressOf(results);
  ASSERT_FALSE(progress.empty());
  for (const auto& result : progress) {
    EXPECT_EQ(status(result), kOK);
    EXPECT_EQ((*result.message())["lengthComputable"], true);
    EXPECT_EQ((*result.message())["total"], body.size());
  }
  // The last progress has to reach the full size, so a client that spaces out its progress must
  // still report the end.
  EXPECT_EQ((*progress.back().message())["loaded"], body.size());
  EXPECT_EQ(status(results.back()), kOK);
  const Json entry = *results.back().message();
  EXPECT_EQ(entry["isFile"], true);
  EXPECT_EQ(entry["name"], "a.txt");
  EXPECT_EQ(entry["fullPath"], "/dir/a.txt");
  EXPECT_EQ(entry["filesystemName"], "persistent");
  EXPECT_EQ(FileTestHost::readText(documents + "/dir/a.txt"), body);
  // The data may pass through a temporary file on its way, but none may be left beside the target.
  EXPECT_EQ(othersIn(documents + "/dir", "a.txt"), std::vector<std::string>{});
  // The GET answer had a Content-Length, so there was nothing to ask for.
  EXPECT_EQ(heads.load(), 0);
  EXPECT_EQ(host.files.log.count("File Transfer Finished with response code 200"), 1u);
  // The target lies in /dir, so Documents itself still holds only old.txt.
  expectOldTargetIntact();
}

TEST_F(FileTransferTest, DownloadReplacesTheOldTargetOnlyOnSuccess) {
  const Json entry = download("/text", oldTarget);
  EXPECT_EQ(entry["fullPath"], "/old.txt");
  EXPECT_EQ(FileTestHost::readText(documents + "/old.txt"), body);
  EXPECT_EQ(othersIn(documents, "old.txt"), std::vector<std::string>{});
}

TEST_F(FileTransferTest, UnsizedDownloadAsksForTheLengthOnceAndHoldsProgressUntilThen) {
  const Json entry = download("/unsized", FileTestHost::url("persistent", "/u.bin"));
  EXPECT_EQ(entry["name"], "u.bin");
  EXPECT_EQ(heads.load(), 1);
  // The loop does not insist on progress. It rules out a result sent before the total was known.
  for (const auto& result : progressOf(host.delegate->results("c1"))) {
    EXPECT_EQ((*result.message())["lengthComputable"], true);
    EXPECT_EQ((*result.message())["total"], body.size());
  }
  EXPECT_EQ(FileTestHost::readText(documents + "/u.bin"), body);
}

// The length was asked for once and not given, so progress is held back to the end, yet the file
// still arrives whole.
TEST_F(FileTransferTest, UnsizedDownloadWhoseHeadHasNoLengthSendsNoProgress) {
  headAnnouncesLength = false;
  const Json entry = download("/unsized", FileTestHost::url("persistent", "/u.bin"));
  EXPECT_EQ(entry["name"], "u.bin");
  EXPECT_EQ(heads.load(), 1);
  EXPECT_TRUE(progressOf(host.delegate->results("c1")).empty());
  EXPECT_EQ(FileTestHost::readText(documents + "/u.bin"), body);
}

// A 206 without a length is treated differently from a 200: no HEAD request is made, and progress
// is sent at once with a total of -1 and lengthComputable false.
TEST_F(FileTransferTest, PartialContentWithoutLengthWritesWithoutAHeadRequest) {
  unsizedStatus = 206;
  download("/unsized", FileTestHost::url("persistent", "/p.bin"));
  EXPECT_EQ(heads.load(), 0);
  std::vector<PLMPluginResult> progress = progressOf(host.delegate->results("c1"));
  ASSERT_FALSE(progress.empty());
  for (const auto& result : progress) {
    EXPECT_EQ((*result.message())["lengthComputable"], false);
    EXPECT_EQ((*result.message())["total"], -1);
  }
  EXPECT_EQ(FileTestHost::readText(documents + "/p.bin"), body);
}

TEST_F(FileTransferTest, ErrorStatusesAnswerTheirCodesAndLeaveTheOldTarget) {
  struct Case {
    int httpStatus;
    int code;
  };
  // The cases differ in what the page is told: 304 gives code 5, 404 gives code 1 and 500 gives
  // code 3. Each pass has its own id, so the results of one status are not mixed with those of
  // another.
  for (const Case& c : {Case{304, 5}, Case{404, 1}, Case{500, 3}}) {
    SCOPED_TRACE(c.httpStatus);
    const std::string id = "s" + std::to_string(c.httpStatus);
    host.call("download", {server.url("/status/" + std::to_string(c.httpStatus)), oldTarget, false, id}, id);
    std::vector<PLMPluginResult> results = host.waitForEnd(id);
    EXPECT_EQ(status(results.back()), kError);
    const Json error = *results.back().message();
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["http_status"], c.httpStatus);
    EXPECT_EQ(error["source"], server.url("/status/" + std::to_string(c.httpStatus)));
    EXPECT_EQ(error["target"], oldTarget);
    // HTTP allows no body in a 304 response, so there is no text to compare.
    if (c.httpStatus != 304) {
      EXPECT_EQ(error["body"], "server says " + std::to_string(c.httpStatus));
    }
    expectOldTargetIntact();
  }
}

TEST_F(FileTransferTest, AnErrorBodyIsKeptUpToItsCap) {
  const Json error = download("/large-error", oldTarget);
  EXPECT_EQ(error["code"], 3);
  // The body is plain ASCII, so no character straddles the cap and exactly the cap's size is kept
  // out of 3 MiB.
  EXPECT_EQ(error["body"].get<std::string>().size(), PLMFileTransfer::kMaximumResponseBody);
  EXPECT_EQ(error["bodyTruncated"], true);
  expectOldTargetIntact();
}

TEST_F(FileTransferTest, KeptBodiesAreCutOnACharacterBoundaryAndSaySo) {
  // The cap: 1 MiB holds "a" and 524,287 characters and the first byte of the next one.
  const std::string capped = oddText((PLMFileTransfer::kMaximumResponseBody - 1) / 2);
  const Json error = download("/utf8-error", oldTarget, "cap");
  EXPECT_EQ(error["code"], 3);
  EXPECT_TRUE(error["body"] == capped) << error["body"].get<std::string>().size();
  EXPECT_EQ(error["bodyTruncated"], true);

  // A connection that ends inside a character keeps the body before it.
  const Json failed = download("/utf8-cut", oldTarget, "cut");
  EXPECT_EQ(failed["code"], 3);
  EXPECT_EQ(failed["http_status"], 500);
  // Of the 2002 bytes received, the last is half a character and is dropped. That counts as
  // truncation even though the body is far below the cap.
  EXPECT_EQ(failed["body"], oddText(1000));
  EXPECT_EQ(failed["bodyTruncated"], true);

  // An upload's response.
  uploadAnswer = oddText(600 * 1024);
  host.call("upload", uploadArguments("data:text/plain;base64,aGVsbG8=", server.url("/upload"), "up"), "up");
  const Json success = host.finalMessage("up");
  EXPECT_TRUE(success["response"] == capped);
  EXPECT_EQ(success["responseTruncated"], true);

  // A body under the cap says nothing of it.
  const Json small = download("/status/500", oldTarget, "small");
  EXPECT_EQ(small["body"], "server says 500");
  EXPECT_FALSE(small.contains("bodyTruncated"));
  expectOldTargetIntact();
}

TEST_F(FileTransferTest, TheLengthOfARedirectedDownloadIsAskedOfWhereItLanded) {
  const Json entry = download("/moved", FileTestHost::url("persistent", "/m.bin"));
  EXPECT_EQ(entry["name"], "m.bin");
  // A request to the first address would have been answered with 7, the wrong length for the file
  // that arrives.
  EXPECT_EQ(headsBeforeRedirect.load(), 0);
  EXPECT_EQ(heads.load(), 1);
  // Progress, if the HEAD answered before the body ended, has the length it answered.
  for (const auto& result : progressOf(host.delegate->results("c1"))) {
    EXPECT_EQ((*result.message())["total"], body.size());
  }
  EXPECT_EQ(FileTestHost::readText(documents + "/m.bin"), body);
}

TEST_F(FileTransferTest, AnAbortWhileTheLengthIsBeingAskedForCancelsTheHeadRequest) {
  // Set before the download starts, since otherwise the HEAD request could be over before anything
  // held it.
  host.http.holdNextHead();
  host.call("download", {server.url("/unsized"), oldTarget, false, "unsized"}, "c1");
  // The HTTP worker is making the HEAD request now.
  ASSERT_TRUE(host.http.waitForHeldHead(std::chrono::seconds(20)));
  // The abort runs on a thread of its own because it may block until the HEAD request returns, and
  // only this thread can let that request go.
  std::thread aborting([&] { host.call("abort", {"unsized"}, "abort"); });
  // Time for an abort that does not wait for the HEAD request to run past it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  host.http.releaseHead();
  aborting.join();
  EXPECT_EQ((*host.waitForEnd("c1").back().message())["code"], 4);
  // Code 4 alone would not show that the HEAD request was cancelled too, so that is asked of the
  // HTTP fake.
  EXPECT_TRUE(host.http.headCancelled());
  expectOldTargetIntact();
}

TEST_F(FileTransferTest, AServerClosingMidBodyFailsWithCode3AndLeavesTheOldTarget) {
  const Json error = download("/cut", oldTarget);
  EXPECT_EQ(error["code"], 3);
  // The status line had arrived and was a success; the transfer still fails because the body is
  // shorter than announced.
  EXPECT_EQ(error["http_status"], 200);
  EXPECT_EQ(finalCount(host.delegate->results("c1")), 1u);
  expectOldTargetIntact();
}

TEST_F(FileTransferTest, AbortMidBodyAnswersCode4OnceAndLeavesTheOldTarget) {
  host.call("download", {server.url("/slow"), oldTarget, false, "slow"}, "c1");
  // A first result shows that the 1000 bytes have arrived. An abort before that might hit a
  // transfer that had not yet begun its body.
  ASSERT_TRUE(host.delegate->waitForResults("c1", 1, std::chrono::seconds(20)));
  host.call("abort", {"slow"}, "abort1");
  // The second abort finds a transfer already ended or ending, and must not produce a second
  // closing result.
  host.call("abort", {"slow"}, "abort2");
  // Opened only after the aborts, so the download cannot finish before they are made.
  gate.release();
  std::vector<PLMPluginResult> results = host.waitForEnd("c1");
  EXPECT_EQ(status(results.back()), kError);
  // The whole object is compared: an abort carries no http_status and no body, although a 200 had
  // been received.
  EXPECT_EQ(*results.back().message(), (Json{{"code", 4}, {"source", server.url("/slow")}, {"target", oldTarget}}));
  server.stop();  // the server has seen the connection end
  EXPECT_EQ(finalCount(host.delegate->results("c1")), 1u);
  EXPECT_TRUE(host.delegate->results("abort1").empty());
  EXPECT_TRUE(host.delegate->results("abort2").empty());
  expectOldTargetIntact();
}

// Unlike an abort, a reset sends no closing result at all, because the page that held the callback
// is gone. Temporary files and background tasks must go all the same.
TEST_F(FileTransferTest, ResetOnPageLoadCancelsSilentlyAndLeavesTheOldTarget) {
  host.call("download", {server.url("/slow"), oldTarget, false, "slow"}, "c1");
  ASSERT_TRUE(host.delegate->waitForResults("c1", 1, std::chrono::seconds(20)));
  host.plugin->onReset();
  gate.release();
  server.stop();
  EXPECT_EQ(finalCount(host.delegate->results("c1")), 0u);
  expectOldTargetIntact();
}

TEST_F(FileTransferTest, TwoTransfersWithOneIdAbortTheSecondOnly) {
  host.call("download", {server.url("/slow"), FileTestHost::url("persistent", "/first"), false, "same"}, "first");
  // Waiting for the first download's progress before starting the second fixes their order, so it
  // is certain which one the shared id refers to at the abort.
  ASSERT_TRUE(host.delegate->waitForResults("first", 1, std::chrono::seconds(20)));
  host.call("download", {server.url("/slow"), FileTestHost::url("persistent", "/second"), false, "same"}, "second");
  ASSERT_TRUE(host.delegate->waitForResults("second", 1, std::chrono::seconds(20)));
  host.call("abort", {"same"}, "abort");
  EXPECT_EQ((*host.waitForEnd("second").back().message())["code"], 4);
  // The first download is still held at the gate here. Its later success shows that the abort did
  // not touch it.
  gate.release();
  std::vector<PLMPluginResult> first = host.waitForEnd("first");
  EXPECT_EQ(status(first.back()), kOK);
  EXPECT_EQ(FileTestHost::readText(documents + "/first"), body);
  EXPECT_FALSE(FileTestHost::exists(documents + "/second"));
  EXPECT_EQ(host.plugin->activeTransferCount(), 0u);
  EXPECT_EQ(host.application.openBackgroundTasks(), 0u);
}

TEST_F(FileTransferTest, AbortingAnUnknownIdDoesNothing) {
  host.call("abort", {"never-started"}, "a1");
  EXPECT_TRUE(host.delegate->results("a1").empty());
}

TEST_F(FileTransferTest, RedirectsAreFollowed) {
  download("/redirect", FileTestHost::url("persistent", "/r.txt"));
  EXPECT_EQ(FileTestHost::readText(documents + "/r.txt"), body);
}

TEST_F(FileTransferTest, GzipBodiesAreDecoded) {
  download("/gzip", FileTestHost::url("persistent", "/g.txt"));
  EXPECT_EQ(FileTestHost::readText(documents + "/g.txt"), body);
}

// All the downloads start before any is waited for, so they overlap, and they share the new folder
// /many. The transfer ids m0 to m19 and the callback ids c0 to c19 keep them apart.
TEST_F(FileTransferTest, TwentyConcurrentDownloadsAllLand) {
  for (int i = 0; i < 20; ++i) {
    host.call("download", {server.url("/text"), FileTestHost::url("persistent", "/many/" + std::to_string(i)), false,
                           "m" + std::to_string(i)},
              "c" + std::to_string(i));
  }
  for (int i = 0; i < 20; ++i) {
    std::vector<PLMPluginResult> results = host.waitForEnd("c" + std::to_string(i));
    EXPECT_EQ(status(results.back()), kOK) << i;
    EXPECT_EQ(finalCount(results), 1u);
    EXPECT_EQ(FileTestHost::readText(documents + "/many/" + std::to_string(i)), body) << i;
  }
  EXPECT_EQ(host.plugin->activeTransferCount(), 0u);
  EXPECT_EQ(host.application.openBackgroundTasks(), 0u);
}

TEST_F(FileTransferTest, AnAbsoluteTargetPathIsCollapsedAndReportedAsAFileSystemURL) {
  // Documents is the root of the persistent file system, so the doubled slashes collapse and
  // "//x//y.txt" is reported as "/x/y.txt".
  const Json entry = download("/text", documents + "//x//y.txt");
  EXPECT_EQ(entry["fullPath"], "/x/y.txt");
  EXPECT_EQ(FileTestHost::readText(documents + "/x/y.txt"), body);
}

TEST_F(FileTransferTest, AFileSourceReportsItsSizeAsTotal) {
  host.call("download", {"file://" + documents + "/old.txt", FileTestHost::url("persistent", "/copy.txt"), false, "f"},
            "c1");
  std::vector<PLMPluginResult> results = host.waitForEnd("c1");
  EXPECT_EQ(status(results.back()), kOK);
  ASSERT_FALSE(progressOf(results).empty());
  // 14 is the length of "the old target"; a file source needs no server to learn it.
  EXPECT_EQ((*progressOf(results).back().message())["total"], 14);
  EXPECT_EQ(FileTestHost::readText(documents + "/copy.txt"), "the old target");
}

// Refusals and faults -------------------------------------------------------------------------

TEST_F(FileTransferTest, TransfersWithoutAnIdAreRefusedBeforeAnyRequest) {
  // The download passes null as its id, and the upload's list ends long before position 9, where
  // its id belongs. Both must be refused before a connection is opened, since an abort could not
  // name such a transfer.
  host.call("download", {server.url("/text"), oldTarget, false, nullptr}, "d");
  host.call("upload", {documents + "/old.txt", server.url("/upload")}, "u");
  EXPECT_EQ(status(host.waitForEnd("d").back()), kError);
  EXPECT_EQ(status(host.waitForEnd("u").back()), kError);
  EXPECT_EQ(host.http.connections(), 0);
}

TEST_F(FileTransferTest, TargetsThatAreNoFileOrFileSystemURLAreRefusedEarly) {
  const std::string target = "http://example.invalid/x";
  host.call("download", {server.url("/text"), target, false, "t"}, "c1");
  std::vector<PLMPluginResult> results = host.waitForEnd("c1");
  // A bad target is an IOError with code 1, whereas a bad server URL in the next test gives code
  // 2.
  EXPECT_EQ(status(results.back()), kIOError);
  EXPECT_EQ((*results.back().message())["code"], 1);
  EXPECT_EQ(host.files.log.count("File Transfer Error: Invalid file path or URL " + target), 1u);
  EXPECT_EQ(host.http.connections(), 0);
}

TEST_F(FileTransferTest, AnInvalidServerURLAnswersCode2) {
  host.call("download", {"not a url", oldTarget, false, "t"}, "c1");
  const Json error = host.finalMessage("c1");
  // The exact comparison also shows that the error has no http_status or body when the URL is
  // refused.
  EXPECT_EQ(error, (Json{{"code", 2}, {"source", "not a url"}, {"target", oldTarget}}));
  EXPECT_EQ(host.files.log.count("File Transfer Error: Invalid server URL not a url"), 1u);
}

TEST_F(FileTransferTest, TargetsOutsideEveryRootAreNeverWritten) {
  // Only library is named as an extra file system, so the path beside it is meant to lie under
  // none of the roots. It is tried as a file URL, as a plain path and as a climb out of the
  // persistent root.
  TransferTestHost confined(PLMSettings{{"iosextrafilesystems", "library"}});
  const std::string outside = confined.files.root + "/outside/x.txt";
  struct Case {
    std::string target;
  };
  for (const std::string& target : {"file://" + outside, outside,
                                    FileTestHost::url("persistent", "/../../outside/x.txt")}) {
    SCOPED_TRACE(target);
    confined.delegate->waitForResults("none", 0, std::chrono::seconds(0));
    // A hash of the target gives each pass an id of its own without slashes or dots in it.
    const std::string id = std::to_string(std::hash<std::string>{}(target));
    confined.call("download", {server.url("/text"), target, false, id}, id);
    std::vector<PLMPluginResult> results = confined.waitForEnd(id);
    EXPECT_EQ(status(results.back()), kIOError);
    EXPECT_EQ((*results.back().message())["code"], 1);
    EXPECT_EQ((*results.back().message())["body"], "Could not create target file");
    EXPECT_FALSE(FileTestHost::exists(outside));
    // The folder must not appear either: creating the parents of the target would already be a
    // write outside the roots.
    EXPECT_FALSE(FileTestHost::exists(confined.files.root + "/outside"));
  }
}

TEST_F(FileTransferTest, AConnectionFailureAnswersCode3AndLeavesTheOldTarget) {
  host.http.failConnections(HttpError{HttpErrorCode::kCannotConnectToHost, "refused"});
  const Json error = download("/text", oldTarget);
  EXPECT_EQ(error["code"], 3);
  // No response came, so the status is 0, while the fake's own error text goes to the log.
  EXPECT_EQ(error["http_status"], 0);
  EXPECT_EQ(host.files.log.count("File Transfer Error: refused"), 1u);
  expectOldTargetIntact();
}

// Makes the disk fail at different points: while the data is written, when the finished file is
// moved into place, and when a file is created. After each of them the old target must be whole
// and no partial file left beside it.
TEST_F(FileTransferTest, FailuresWritingTheTargetLeaveTheOldTarget) {
  struct Case {
    FileOperation operation;
    int errnum;
  };
  for (const Case& c : {Case{FileOperation::Write, ENOSPC}, Case{FileOperation::Move, EACCES},
                        Case{FileOperation::CreateFile, EACCES}}) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    host.files.files.fail(c.operation, c.errnum);
    const std::string id = "w" + std::to_string(static_cast<int>(c.operation));
    host.call("download", {server.url("/text"), oldTarget, false, id}, id);
    std::vector<PLMPluginResult> results = host.waitForEnd(id);
    // The faults are cleared before the checks, so that they cannot spill over into the next case.
    host.files.files.clearAll();
    EXPECT_EQ(status(results.back()), kIOError);
    EXPECT_EQ((*results.back().message())["code"], 1);
    EXPECT_EQ(finalCount(results), 1u);
    expectOldTargetIntact();
  }
}

TEST_F(FileTransferTest, ADirectoryAtTheTargetIsNeverReplaced) {
  // The nested folder makes a loss visible: had the target been deleted and made again,
  // /folder/inside would be missing.
  std::filesystem::create_directories(documents + "/folder/inside");
  const Json error = download("/text", FileTestHost::url("persistent", "/folder"));
  EXPECT_EQ(error["code"], 1);
  EXPECT_TRUE(std::filesystem::is_directory(documents + "/folder/inside"));
}

// TLS ---------------------------------------------------------------------------------------

TEST(FileTransferTlsTest, TrustAllHostsDecidesAgainstASelfSignedServer) {
  TestHttpServer secure(TestHttpServer::Tls);
  secure.http().Get("/a", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("secret", "text/plain");
  });
  secure.start();
  TransferTestHost host;
  host.call("download", {secure.url("/a"), FileTestHost::url("persistent", "/a.txt"), false, "off"}, "off");
  const Json refused = host.finalMessage("off");
  EXPECT_EQ(refused["code"], 3);
  // The handshake fails before any response, so there is no HTTP status to report.
  EXPECT_EQ(refused["http_status"], 0);
  EXPECT_FALSE(FileTestHost::exists(host.files.documents() + "/a.txt"));

  host.call("download", {secure.url("/a"), FileTestHost::url("persistent", "/a.txt"), true, "on"}, "on");
  EXPECT_EQ(host.finalMessage("on")["name"], "a.txt");
  EXPECT_EQ(FileTestHost::readText(host.files.documents() + "/a.txt"), "secret");

  // Trust was for that one transfer only.
  host.call("download", {secure.url("/a"), FileTestHost::url("persistent", "/b.txt"), false, "again"}, "again");
  EXPECT_EQ(host.finalMessage("again")["code"], 3);
  secure.stop();
}

// Uploads -----------------------------------------------------------------------------------

TEST_F(FileTransferTest, MultipartUploadArrivesByteForByte) {
  const std::string data = pattern(100 * 1024);
  FileTestHost::writeText(documents + "/up.bin", data);
  // The fields cover the conversions: a number is written as text, true as "1", null and lists are
  // left out, and "__cookie" becomes the Cookie header and no part. The JSON object sorts its
  // keys, so the parts arrive as count, flag, title and then the file.
  host.call("upload",
            {FileTestHost::url("persistent", "/up.bin"), server.url("/upload"), "photo", "p.bin", "application/x-test",
             Json{{"title", "a b"}, {"count", 3}, {"flag", true}, {"skipped", nullptr}, {"list", Json::array({1})},
                  {"__cookie", "k=v"}},
             false, true, nullptr, "up1"},
            "c1");
  std::vector<PLMPluginResult> results = host.waitForEnd("c1");
  const std::string boundary = multipart::kBoundary;
  // The exact bytes the body should consist of. Here they serve for their length, which the
  // Content-Length header, the progress and bytesSent must match; the content is checked part by
  // part below.
  const std::string expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"count\"\r\n\r\n3\r\n" +
                               "--" + boundary + "\r\nContent-Disposition: form-data; name=\"flag\"\r\n\r\n1\r\n" +
                               "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\na b\r\n" +
                               "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"p.bin\"\r\n"
                               "Content-Type: application/x-test\r\nContent-Length: " +
                               std::to_string(data.size()) + "\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
  {
    // The server takes the body apart: every part, and nothing else, arrives exactly.
    std::lock_guard guard(seenLock);
    // Three fields and the file: skipped, list and __cookie must not have become parts.
    ASSERT_EQ(parts.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> fields = {{"count", "3"}, {"flag", "1"}, {"title", "a b"}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(parts[i].name, fields[i].first);
      EXPECT_EQ(parts[i].content, fields[i].second);
      EXPECT_EQ(parts[i].filename, "");
    }
    EXPECT_EQ(parts[3].name, "photo");
    EXPECT_EQ(parts[3].filename, "p.bin");
    EXPECT_EQ(parts[3].content_type, "application/x-test");
    EXPECT_TRUE(parts[3].content == data);
    EXPECT_EQ(receivedMethod, "POST");
  }
  EXPECT_EQ(headerSeen("Content-Type"), "multipart/form-data; boundary=" + boundary);
  EXPECT_EQ(headerSeen("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(headerSeen("Cookie"), "k=v");
  ASSERT_EQ(status(results.back()), kOK);
  const Json success = *results.back().message();
  EXPECT_EQ(success["responseCode"], 200);
  EXPECT_EQ(success["response"], "stored");
  // The expected value is the request body plus the response body, here the 6 bytes of "stored".
  EXPECT_EQ(success["bytesSent"], expected.size() + uploadAnswer.size());
  EXPECT_TRUE(success["headers"].is_object());
  std::vector<PLMPluginResult> progress = progressOf(results);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(*progress.back().message(),
            (Json{{"lengthComputable", true}, {"loaded", expected.size()}, {"total", expected.size()}}));
  EXPECT_EQ(host.plugin->activeTransferCount(), 0u);
  EXPECT_EQ(host.application.openBackgroundTasks(), 0u);
}

// With a Content-Type among the headers the file is sent as the whole body, without boundaries or
// part headers. The last argument also replaces the default method, POST, with PUT.
TEST_F(FileTransferTest, AContentTypeHeaderMakesARawUpload) {
  FileTestHost::writeText(documents + "/raw.bin", "raw bytes");
  host.call("upload", {documents + "/raw.bin", server.url("/upload"), nullptr, nullptr, nullptr, nullptr, false, false,
                       Json{{"Content-Type", "application/octet-stream"}}, "raw", "PUT"},
            "c1");
  EXPECT_EQ(host.finalMessage("c1")["responseCode"], 200);
  std::lock_guard guard(seenLock);
  EXPECT_EQ(received, "raw bytes");
  EXPECT_EQ(receivedMethod, "PUT");
  EXPECT_EQ(seen.find("Content-Type")->second, "application/octet-stream");
}

TEST_F(FileTransferTest, InlineBase64DataIsUploaded) {
  // The line break inside the base64 text is skipped, so "aGVs" and "bG8=" decode together to
  // "hello".
  host.call("upload", {"data:text/plain;base64,aGVs\nbG8=", server.url("/upload"), nullptr, nullptr, nullptr, nullptr,
                       false, true, Json{{"Content-Type", "text/plain"}}, "inline"},
            "c1");
  EXPECT_EQ(host.finalMessage("c1")["responseCode"], 200);
  {
    std::lock_guard guard(seenLock);
    EXPECT_EQ(received, "hello");
  }
  // Without a comma there is no place where the data begins, which is answered with code 2 and not
  // as an unreadable source.
  host.call("upload", {"data:text/plain;base64", server.url("/upload"), nullptr, nullptr, nullptr, nullptr, false, true,
                       nullptr, "nocomma"},
            "c2");
  EXPECT_EQ(host.finalMessage("c2")["code"], 2);
}

TEST_F(FileTransferTest, UndecodableInlineDataAnswersABadServerURLFirst) {
  // One base64 character carries 6 bits, fewer than a byte, so it cannot be decoded.
  const std::string undecodable = "data:text/plain;base64,A";
  host.call("upload", uploadArguments(undecodable, "not a url", "bad-server"), "bad-server");
  // Both arguments are bad, and the code 2 of the server URL wins over the code 1 of the source
  // that follows with a good server.
  EXPECT_EQ(host.finalMessage("bad-server"), (Json{{"code", 2}, {"source", undecodable}, {"target", "not a url"}}));
  host.call("upload", uploadArguments(undecodable, server.url("/upload"), "good-server"), "good-server");
  EXPECT_EQ(host.finalMessage("good-server"),
            (Json{{"code", 1}, {"source", undecodable}, {"target", server.url("/upload")}}));
  EXPECT_EQ(host.http.connections(), 0);
}

// Success is not tied to 200: a 201 also answers with a responseCode, while a 400 becomes an error
// of code 3 that carries the server's text.
TEST_F(FileTransferTest, UploadAnswersFollowTheStatus) {
  FileTestHost::writeText(documents + "/s.txt", "x");
  uploadStatus = 201;
  host.call("upload", {documents + "/s.txt", server.url("/upload"), nullptr, nullptr, nullptr, nullptr, false, true,
                       nullptr, "u201"},
            "c201");
  EXPECT_EQ(host.finalMessage("c201")["responseCode"], 201);
  uploadStatus = 400;
  {
    // The server is still running, and its threads read the text under this lock.
    std::lock_guard guard(seenLock);
    uploadAnswer = "bad request, says the server";
  }
  host.call("upload", {documents + "/s.txt", server.url("/upload"), nullptr, nullptr, nullptr, nullptr, false, true,
                       nullptr, "u400"},
            "c400");
  const Json error = host.finalMessage("c400");
  EXPECT_EQ(error["code"], 3);
  EXPECT_EQ(error["http_status"], 400);
  EXPECT_EQ(error["body"], uploadAnswer);
  EXPECT_EQ(error["target"], server.url("/upload"));
}

TEST_F(FileTransferTest, UnreadableUploadSourcesAnswerCode1) {
  std::filesystem::create_directories(documents + "/adir");
  // A link in the persistent files to a file outside them is not followed.
  FileTestHost::writeText(host.files.root + "/secret.txt", "secret");
  std::filesystem::create_symlink(host.files.root + "/secret.txt", documents + "/link.txt");
  for (const std::string& source : {documents + "/missing.bin", documents + "/adir",
                                    FileTestHost::url("persistent", "/missing.bin"),
                                    FileTestHost::url("persistent", "/link.txt")}) {
    SCOPED_TRACE(source);
    // The source doubles as the callback id, which keeps the passes apart. The transfer id "u" can
    // be used again because each pass waits for its end.
    host.call("upload", {source, server.url("/upload"), nullptr, nullptr, nullptr, nullptr, false, true, nullptr, "u"},
              source);
    EXPECT_EQ(host.finalMessage(source), (Json{{"code", 1}, {"source", source}, {"target", server.url("/upload")}}));
  }
  EXPECT_EQ(host.http.connections(), 0);
}

// Header rules ------------------------------------------------------------------------------

TEST_F(FileTransferTest, HeaderRulesApplyToRequests) {
  download("/headers", FileTestHost::url("persistent", "/h1"), "h1");
  EXPECT_EQ(headerSeen("X-Requested-With"), "XMLHttpRequest");
  EXPECT_EQ(headerSeen("User-Agent"), "PelmoraTest/1.0");

  // The names are in lower case to show that they replace the defaults whatever their case. In the
  // list, true becomes "1" and the null and the object are dropped, giving "a,2,1"; a null on its
  // own is sent as the text "null".
  download("/headers", FileTestHost::url("persistent", "/h2"), "h2",
           Json{{"user-agent", "Mine/2"}, {"x-list", Json::array({"a", 2, true, nullptr, Json::object()})},
                {"x-null", nullptr}, {"x-requested-with", "Other"}});
  EXPECT_EQ(headerSeen("User-Agent"), "Mine/2");
  EXPECT_EQ(headerSeen("X-List"), "a,2,1");
  EXPECT_EQ(headerSeen("X-Null"), "null");
  EXPECT_EQ(headerSeen("X-Requested-With"), "Other");
}

// What reaches the wire ------------------------------------------------------------------------

TEST(FileTransferWireTest, TextsThatWouldWriteLinesOfTheirOwnAreRefusedBeforeAnythingIsSent) {
  // Both ends count connections, the server here and the HTTP fake in the host, so a refusal that
  // came too late would be noticed on either side.
  RawHttpServer server;
  TransferTestHost host;
  const std::string source = "data:text/plain;base64,aGVsbG8=";
  struct Case {
    std::string name;
    std::size_t index;  // the upload argument it sets
    Json value;
    std::string refusal;  // how the "body" begins
  };
  // Each case puts one bad text into arguments that are otherwise valid, so the refusal can only
  // come from that text. Line breaks in a name appear escaped in the message, as a backslash and a
  // letter, which keeps the message and its log line on one line.
  const std::vector<Case> cases = {
      {"header name with CR LF", 8, Json{{"X-A\r\nX-Injected", "1"}}, "Invalid header name \"X-A\\r\\nX-Injected\""},
      {"header name with a colon", 8, Json{{"X-A: b", "1"}}, "Invalid header name"},
      {"empty header name", 8, Json{{"", "1"}}, "Invalid header name"},
      {"header value with CR LF", 8, Json{{"X-A", "1\r\nX-Injected: yes"}}, "Invalid value of the header \"X-A\""},
      {"header value with a lone LF", 8, Json{{"X-A", "1\nX-Injected: yes"}}, "Invalid value of the header"},
      {"header value with NUL", 8, Json{{"X-A", std::string("a\0b", 3)}}, "Invalid value of the header"},
      {"header list element with LF", 8, Json{{"X-L", Json::array({"a", "b\nX-Injected: yes"})}},
       "Invalid value of the header \"X-L\""},
      {"method with CR LF", 10, "POST /x HTTP/1.1\r\nX-Injected: yes\r\nX", "Invalid HTTP method"},
      {"method with a space", 10, "GET /", "Invalid HTTP method"},
      {"empty method", 10, "", "Invalid HTTP method"},
      {"__cookie with CR LF", 5, Json{{"__cookie", "a=b\r\nX-Injected: yes"}}, "Invalid value of the header \"Cookie\""},
      {"MIME type with CR LF", 4, "image/jpeg\r\nX-Injected: yes", "Invalid MIME type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json arguments = uploadArguments(source, server.url("/upload"), c.name);
    arguments[c.index] = c.value;
    // The log gathers lines from all the cases, so the count before the call is needed to show
    // that this one adds exactly one.
    const std::size_t logged = host.files.log.startingWith("File Transfer Error: Invalid").size();
    host.call("upload", arguments, c.name);
    std::vector<PLMPluginResult> results = host.waitForEnd(c.name);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(status(results.back()), kError);
    const Json error = *results.back().message();
    EXPECT_EQ(error["code"], 2);
    EXPECT_EQ(error["http_status"], 0);
    EXPECT_TRUE(error["body"].get<std::string>().starts_with(c.refusal)) << error["body"];
    EXPECT_TRUE(host.files.log.contains("File Transfer Error: " + error["body"].get<std::string>()));
    EXPECT_EQ(host.files.log.startingWith("File Transfer Error: Invalid").size(), logged + 1);
  }
  // A server URL with a line break in it is no URL.
  host.call("upload", uploadArguments(source, server.url("/upload\r\nX-Injected: yes"), "url"), "url");
  EXPECT_EQ(host.finalMessage("url")["code"], 2);
  // A download's headers follow the same rules.
  host.call("download", {server.url("/a"), FileTestHost::url("persistent", "/a.txt"), false, "d",
                         Json{{"X-A", "1\r\nX-Injected: yes"}}},
            "d");
  const Json error = host.finalMessage("d");
  EXPECT_EQ(error["code"], 2);
  EXPECT_TRUE(error["body"].get<std::string>().starts_with("Invalid value of the header \"X-A\""));
  EXPECT_FALSE(FileTestHost::exists(host.files.documents() + "/a.txt"));

  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(host.http.connections(), 0);
  EXPECT_EQ(host.plugin->activeTransferCount(), 0u);
}

TEST(FileTransferWireTest, PartNamesAreQuotedAsBrowsersQuoteThem) {
  RawHttpServer server;
  TransferTestHost host;
  Json arguments = uploadArguments("data:text/plain;base64,aGVsbG8=", server.url("/upload"), "names");
  arguments[2] = "fi\"le\r\nX-Injected: yes";
  // The explicit length of 18 keeps the NUL and what follows it: 10 characters before it, the NUL,
  // the 0x7F, the tab and "c.txt".
  arguments[3] = std::string("a\"b\r\n\r\n--x\0\x7f\tc.txt", 18);
  // The keys are sorted, so "café" comes before the name beginning with "na". Its value contains a
  // line break to show that values are not escaped as names are.
  arguments[5] = Json{{"na\r\nme\"", "v\r\nstays as it is"}, {"caf\u00e9", "\u00e9"}};
  host.call("upload", arguments, "names");
  const Json success = host.finalMessage("names");
  EXPECT_EQ(success["responseCode"], 200);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string raw = server.requests()[0];
  const std::string B = multipart::kBoundary;
  // In names, a quote becomes %22, CR %0D, LF %0A, NUL %00 and 0x7F %7F, while the tab and the
  // UTF-8 bytes stay as they are. The MIME type was left null, so the default image/jpeg appears.
  const std::string body = "--" + B + "\r\nContent-Disposition: form-data; name=\"caf\u00e9\"\r\n\r\n\u00e9\r\n" +
                           "--" + B + "\r\nContent-Disposition: form-data; name=\"na%0D%0Ame%22\"\r\n\r\n" +
                           "v\r\nstays as it is\r\n" + "--" + B +
                           "\r\nContent-Disposition: form-data; name=\"fi%22le%0D%0AX-Injected: yes\"; "
                           "filename=\"a%22b%0D%0A%0D%0A--x%00%7F\tc.txt\"\r\n"
                           "Content-Type: image/jpeg\r\nContent-Length: 5\r\n\r\nhello\r\n--" +
                           B + "--\r\n";
  ASSERT_NE(raw.find("\r\n\r\n"), std::string::npos);
  // The first blank line ends the request's headers, and skipping its 4 bytes gives the body as it
  // was sent, not as a multipart parser would read it.
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), body);
  // The text itself does occur, inside a quoted name. It must not follow a line break, where it
  // would read as a header of its own.
  EXPECT_EQ(raw.find("\nX-Injected"), std::string::npos);
}

}  // namespace
}  // namespace pelmora::testing
