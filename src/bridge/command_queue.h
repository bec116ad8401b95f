#pragma once
// Receives batches of page calls, parses them (long ones off the main thread) and runs the
// calls one by one on the main thread, yielding to the run loop after 8 ms.
//
// A batch is the JSON text of an array of entries [callbackId, service, action, arguments].
// Each batch gets a slot in `queue` the moment its text arrives, so batches run in arrival
// order even when a later, shorter batch is parsed first.

#include "bridge/batch_reader.h"
#include "pelmora/json.h"
#include "pelmora/plugin_result.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

class PLMBridgeHost;
class PLMInvokedUrlCommand;
struct Platform;

class PLMCommandQueue : public std::enable_shared_from_this<PLMCommandQueue> {
 public:
  // Texts of this many UTF-16 code units or more are parsed on the background queue.
  static constexpr std::size_t kBackgroundParseThreshold = 4096;
  // A pass yields to the run loop once it has run this long and work remains.
  static constexpr double kMaxExecutionSeconds = 0.008;
  // Results held during a pass are sent once it has run this long since they were last sent, so
  // that the page takes the first results while the host runs the rest.
  static constexpr double kResultFlushSeconds = 0.001;
  // Batches whose arrays and objects nest deeper than this are dropped unparsed.
  static constexpr std::size_t kMaxBatchNestingDepth = 512;

  // initWithViewController:, with the host it serves (bridge/bridge_host.h). The platform
  // services must outlive the queue.
  PLMCommandQueue(const std::shared_ptr<PLMBridgeHost>& host, const Platform& platform);

  void dispose();
  bool currentlyExecuting() const { return startExecutionTime_ > 0; }

  // Asks the page for its queued calls and runs them.
  void fetchCommandsFromJs();
  // REQUIRES: main thread.
  void enqueueCommandBatch(std::string batchText);
  // A batch that came with its byte buffers out of band (bridge/byte_references.h): its byte
  // arguments name them by number. REQUIRES: main thread.
  void enqueueCommandBatch(std::string batchText, std::map<std::uint64_t, Bytes> buffers);
  // Whether the calls in the answer of a script just evaluated may run: the answer comes from
  // the document the main frame shows, which must be one of the app's own pages.
  bool answerMayRun(const std::string& answer) const;
  // Queues the calls of such an answer (a fetch's, a callback's value): they run when the main
  // frame's document may use the bridge; otherwise each is answered IllegalAccess (3) with the
  // host's refusal text, so that the page's callbacks settle at once. REQUIRES: main thread.
  void enqueueAnswerBatch(std::string batchText);
  // Queues a batch whose calls are not run but each answered IllegalAccess (3) with `refusal`:
  // the calls of a main-frame page that may not use the bridge. REQUIRES: main thread.
  void enqueueRefusedBatch(std::string batchText, std::string refusal);
  // Runs queued calls until the queue is empty, a slot is still being parsed, or the time
  // budget is spent. REQUIRES: main thread.
  void executePending();
  // Runs one command; true when the action was found and called. REQUIRES: main thread.
  bool execute(const PLMInvokedUrlCommand& command);

  std::size_t pendingSlotCount() const { return queue_.size(); }

 private:
  struct BatchSlot {
    std::mutex lock;
    bool filled = false;    // guarded by lock
    std::optional<std::vector<BatchEntry>> batch;  // guarded by lock; none when the text was not a usable batch
    std::size_t next = 0;   // index of the next entry; main thread only
    // Set for a batch whose calls are refused: what each is answered with. Main thread only.
    std::optional<std::string> refusal;
  };

  static std::optional<std::vector<BatchEntry>> parseBatch(const std::string& text);
  // `buffers`: those of a batch of the byte channel; none for a batch of text alone.
  static std::optional<std::vector<BatchEntry>> parseBatch(const std::string& text,
                                                        std::optional<std::map<std::uint64_t, Bytes>> buffers);
  void enqueue(std::string batchText, std::optional<std::map<std::uint64_t, Bytes>> buffers);
  void answerFailedCall(const PLMInvokedUrlCommand& command, PLMCommandStatus status, const std::string& message);
  void runPass();
  void postExecutePending();
  // Sends the results held so far (the command delegate's pass results).
  void flushResults();

  std::weak_ptr<PLMBridgeHost> host_;
  Platform platform_;
  std::deque<std::shared_ptr<BatchSlot>> queue_;
  double startExecutionTime_ = 0;
  double lastActionEnd_ = 0;  // monotonic reading at the end of the last action execute() ran; 0 when none
};

}  // namespace pelmora
