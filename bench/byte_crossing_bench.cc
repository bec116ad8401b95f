// The ways a byte buffer can cross between the page and the host in the real WebKitGTK web view,
// each against the floors measured in the same run:
//   page -> host
//     (base64) today's path: the page encodes the bytes as Base64 inside a JSON batch and nudges
//              with a script message; the host fetches the batch by evaluating a script, parses the
//              JSON text and decodes the Base64 into the action's byte buffer;
//     (raw)    the page posts {batch, buffers} as one script message; the host reads the buffer
//              with jsc_value_typed_array_get_data, or element by element when it arrived as a
//              plain object, and copies it into the action's byte buffer;
//   host -> page
//     (evaluate) today's path: the host encodes Base64 and evaluates a script that hands it to
//              the page, which decodes it into an ArrayBuffer;
//     (reply)  the page posts to a handler registered with a reply; the host answers with an
//              ArrayBuffer made by jsc_value_new_array_buffer;
//   both ways, the byte channel (Pelmora's web process extension, loaded from the build tree):
//     (channel)     page -> host: the page stages the buffer in a sealed memfd (one copy) and posts
//              the batch with it as one user message; the host checks and reads the memfd into the
//              action's byte buffer (bridge/byte_references.h resolves the batch's reference);
//     (channelPush) host -> page: the host writes the bytes into a sealed memfd and sends it to
//              the page in a user message, then evaluates a script that takes the ArrayBuffer;
//   floors
//     a bare round trip (an empty message, an evaluation back), the page copying the buffer
//     (Uint8Array.prototype.slice) and the host copying it (memcpy).
// Each figure is the median of several rounds, timed in the page (performance.now()), except the
// host's memcpy and its share of today's page -> host path, timed in the host. Before the timed
// rounds every path is checked byte for byte at 0 bytes, 7 bytes, 64 KiB + 1 byte and 1 MiB; a
// path that loses the bytes is reported, not timed.
//
// Usage: xvfb-run -a byte_crossing_bench [MiB ...]   (default: 1 16)
// Ends with one `name: value` line per figure.

#include "bridge/byte_references.h"
#include "pelmora/base64.h"
#include "pelmora/json.h"
#include "platform/linux/web_process/byte_channel_host.h"
#include "platform/linux/web_process/web_process_extensions.h"

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace pelmora;

namespace {

constexpr int kRounds = 7;

WebKitWebView* gView = nullptr;
std::vector<std::uint8_t> gHostBytes;  // the host's side of every host -> page transfer
std::string gResults;
bool gFailed = false;
std::vector<std::string> gProblems;
// The host's work on each fetched batch, by size: the text out of JSC, the JSON parse, the Base64 decode.
std::map<std::size_t, std::vector<double>> gHostBatchMs, gHostTextMs, gHostParseMs, gHostDecodeMs;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::uint8_t patternByte(std::size_t index) { return static_cast<std::uint8_t>((index * 31 + 7) & 0xff); }

// True when `bytes` are `size` bytes of the pattern both sides fill their buffers with.
bool matchesPattern(const std::uint8_t* bytes, std::size_t length, std::size_t size) {
  if (length != size) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] != patternByte(i)) return false;
  }
  return true;
}

void evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(gView, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void acknowledge(bool ok, const std::string& what) {
  if (!ok) gProblems.push_back(what);
  evaluate(std::string("b.ack(") + (ok ? "true" : "false") + ")");
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
JSCValue* messageValue(WebKitJavascriptResult* result) { return webkit_javascript_result_get_js_value(result); }
G_GNUC_END_IGNORE_DEPRECATIONS

// The message names the size it carries and whether the host checks the bytes (untimed rounds).
struct Header {
  std::size_t size = 0;
  bool verify = false;
};

Header headerOf(JSCValue* value) {
  Header header;
  JSCValue* size = jsc_value_object_get_property(value, "size");
  JSCValue* verify = jsc_value_object_get_property(value, "verify");
  header.size = static_cast<std::size_t>(jsc_value_to_double(size));
  header.verify = jsc_value_to_boolean(verify);
  g_object_unref(size);
  g_object_unref(verify);
  return header;
}

void onBare(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { evaluate("b.ack(true)"); }

// {size, verify, batch, buffers: [Uint8Array]}: the batch's JSON text names the buffer by index.
void onRaw(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = messageValue(result);
  const Header header = headerOf(value);
  JSCValue* batchText = jsc_value_object_get_property(value, "batch");
  char* text = jsc_value_to_string(batchText);
  std::optional<Json> batch = plm_JSONObject(text ? text : "");
  g_free(text);
  g_object_unref(batchText);
  JSCValue* buffers = jsc_value_object_get_property(value, "buffers");
  JSCValue* first = jsc_value_object_get_property_at_index(buffers, 0);
  Bytes bytes;
  bool ok = batch.has_value();
  if (ok && jsc_value_is_typed_array(first)) {
    gsize length = 0;
    auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(first, &length));
    // The action owns its bytes, as it does today: one copy out of the message.
    if (length > 0) bytes.assign(data, data + length);
  } else if (ok && jsc_value_is_object(first)) {
    // WebKitGTK 2.50 hands a posted typed array over as a plain object, one property per element.
    bytes.resize(header.size);
    for (std::size_t i = 0; i < header.size && ok; ++i) {
      JSCValue* element = jsc_value_object_get_property_at_index(first, static_cast<guint>(i));
      ok = jsc_value_is_number(element);
      bytes[i] = static_cast<std::uint8_t>(jsc_value_to_int32(element));
      g_object_unref(element);
    }
  } else {
    ok = false;
  }
  g_object_unref(first);
  g_object_unref(buffers);
  if (header.verify) ok = ok && matchesPattern(bytes.data(), bytes.size(), header.size);
  acknowledge(ok, "raw " + std::to_string(header.size));
}

// Today's nudge: the batch stays in the page until the host fetches it.
void onNudge(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);

struct FetchState {
  Header header;
};

void onFetched(GObject* source, GAsyncResult* asyncResult, gpointer data) {
  std::unique_ptr<FetchState> state(static_cast<FetchState*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), asyncResult, &error);
  bool ok = false;
  Bytes bytes;
  if (value && jsc_value_is_string(value)) {
    const auto start = std::chrono::steady_clock::now();
    char* text = jsc_value_to_string(value);
    gHostTextMs[state->header.size].push_back(msSince(start));
    const auto parseStart = std::chrono::steady_clock::now();
    std::optional<Json> batch = plm_JSONObject(text ? text : "");
    gHostParseMs[state->header.size].push_back(msSince(parseStart));
    g_free(text);
    if (batch && batch->is_array() && !batch->empty()) {
      const Json& argument = (*batch)[0][3][0];
      const auto decodeStart = std::chrono::steady_clock::now();
      auto decoded = base64Decode(argument.at("data").get_ref<const std::string&>());
      gHostDecodeMs[state->header.size].push_back(msSince(decodeStart));
      if (decoded) {
        bytes = Bytes(std::move(*decoded));
        ok = true;
      }
    }
    gHostBatchMs[state->header.size].push_back(msSince(start));
  }
  if (error) g_error_free(error);
  if (value) g_object_unref(value);
  if (state->header.verify) ok = ok && matchesPattern(bytes.data(), bytes.size(), state->header.size);
  acknowledge(ok, "base64 " + std::to_string(state->header.size));
}

void onNudge(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  auto* state = new FetchState{headerOf(messageValue(result))};
  const std::string fetch = "b.fetch()";
  webkit_web_view_evaluate_javascript(gView, fetch.data(), static_cast<gssize>(fetch.size()), nullptr, nullptr,
                                      nullptr, onFetched, state);
}

// Host -> page, today's path: Base64 evaluated into the page.
void onPushBase64(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  const Header header = headerOf(messageValue(result));
  const std::size_t size = std::min(header.size, gHostBytes.size());
  std::string script = "b.receive('";
  script += base64Encode(std::span<const std::uint8_t>(gHostBytes.data(), size));
  script += "')";
  evaluate(script);
}

// Host -> page through the reply: an ArrayBuffer over a copy of the host's bytes, freed by JSC.
gboolean onPull(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  const Header header = headerOf(value);
  const std::size_t size = std::min(header.size, gHostBytes.size());
  auto* copy = new std::vector<std::uint8_t>(gHostBytes.begin(), gHostBytes.begin() + static_cast<long>(size));
  JSCValue* buffer = jsc_value_new_array_buffer(
      jsc_value_get_context(value), copy->data(), copy->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, copy);
  if (!buffer) {
    delete copy;
    webkit_script_message_reply_return_error_message(reply, "no ArrayBuffer");
    return TRUE;
  }
  webkit_script_message_reply_return_value(reply, buffer);
  g_object_unref(buffer);
  return TRUE;
}

// Page -> host through the byte channel: the batch [["File1","File","write",[{buffer}, size, verify]]]
// with the buffer's memfd.
gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "pelmora-bytes-ready") == 0) return TRUE;
  if (g_strcmp0(webkit_user_message_get_name(message), "pelmora-bytes-batch") != 0) return FALSE;
  std::optional<ByteBatchMessageParts> parts = byteBatchMessageParts(message);
  if (!parts) return FALSE;
  const std::vector<std::uint64_t>& bufferNumbers = parts->numbers;
  const std::vector<int>& fds = parts->fds;
  const char* text = parts->batchText.c_str();
  std::string error;
  auto buffers = readChannelBuffers(bufferNumbers, fds, std::size_t{1} << 30, error);
  for (int fd : fds) close(fd);
  std::optional<Json> batch = plm_JSONObject(text ? text : "");
  bool ok = buffers && batch && batch->is_array() && !batch->empty();
  Header header;
  if (ok) {
    resolveByteReferences(*batch, std::move(*buffers));
    const Json& arguments = (*batch)[0][3];
    header.size = arguments[1].get<std::size_t>();
    header.verify = arguments[2].get<bool>();
    ok = arguments[0].is_binary();
    if (ok && header.verify) {
      const Bytes& bytes = arguments[0].get_binary();
      ok = matchesPattern(bytes.data(), bytes.size(), header.size);
    }
  }
  acknowledge(ok, "channel " + std::to_string(header.size) + (error.empty() ? "" : ": " + error));
  return TRUE;
}

// Host -> page through the byte channel: the bytes (the action's byte buffer, made beforehand as
// a read makes it) written into a sealed memfd for the page, then the script that takes them.
std::map<std::size_t, Bytes> gHostBuffers;
std::uint64_t gLastPageBuffer = 0;

void onPushChannel(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  const Header header = headerOf(messageValue(result));
  const std::size_t size = std::min(header.size, gHostBytes.size());
  auto found = gHostBuffers.find(size);
  if (found == gHostBuffers.end()) {
    found = gHostBuffers.emplace(size, Bytes(std::vector<std::uint8_t>(gHostBytes.begin(), gHostBytes.begin() + static_cast<long>(size)))).first;
  }
  const int fd = sealedMemfdWith(found->second);
  if (fd < 0) {
    acknowledge(false, "channel push: no memfd");
    return;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
  const std::uint64_t number = ++gLastPageBuffer;
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list("pelmora-bytes-result", g_variant_new("(t)", guint64{number}), fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(gView, message, nullptr, nullptr, nullptr);
  evaluate("b.take(" + std::to_string(number) + ")");
}

void onDone(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(messageValue(result));
  gResults = text ? text : "";
  g_free(text);
  gtk_main_quit();
}

gboolean onTimeout(gpointer) {
  std::fprintf(stderr, "the page did not finish\n");
  gFailed = true;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double hostCopyMs(std::size_t size) {
  std::vector<std::uint8_t> target(size);
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(target.data(), gHostBytes.data(), size);
    const auto end = std::chrono::steady_clock::now();
    // Keeps the copy from being optimised away.
    if (target[size / 2] != gHostBytes[size / 2]) std::abort();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  return median(times);
}

// The page: every path as a promise, the rounds, the results posted to "done" as JSON text.
const char* kPage = R"PAGE(<!doctype html><meta charset="utf-8"><body><script>
'use strict';
const handlers = window.webkit.messageHandlers;
const b = window.b = {
  pending: null, queue: null,
  ack(ok) { const p = this.pending; this.pending = null; p(ok); },
  fetch() { const q = this.queue; this.queue = null; return q; },
  receive(text) {
    const bytes = typeof Uint8Array.fromBase64 === 'function' ? Uint8Array.fromBase64(text) : decodeFallback(text);
    const p = this.pending; this.pending = null; p(bytes.buffer);
  },
  take(number) {
    const p = this.pending; this.pending = null;
    const buffer = pelmoraByteChannel.take(number, (arrived) => p(arrived));
    if (buffer !== null) p(buffer);
  },
};
const channel = typeof window.pelmoraByteChannel === 'object' ? window.pelmoraByteChannel : null;
function decodeFallback(text) {
  const binary = atob(text); const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
function encode(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  const parts = [];
  for (let i = 0; i < bytes.length; i += 24576) parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + 24576))));
  return parts.join('');
}
function answer() { return new Promise((resolve) => { b.pending = resolve; }); }
function pattern(size) { const u = new Uint8Array(size); for (let i = 0; i < size; ++i) u[i] = (i * 31 + 7) & 255; return u; }
function matches(buffer, size) {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== size) return false;
  const u = new Uint8Array(buffer);
  for (let i = 0; i < size; ++i) if (u[i] !== ((i * 31 + 7) & 255)) return false;
  return true;
}
const paths = {
  async bare() { const a = answer(); handlers.bare.postMessage(null); return a; },
  async pageCopy(src) { return src.slice().length === src.length; },
  async pageEncode(src) {
    return JSON.stringify([['File1', 'File', 'write', [{ PLMType: 'ArrayBuffer', data: encode(src) }]]]).length > 0;
  },
  async raw(src, verify) {
    const a = answer();
    const batch = JSON.stringify([['File1', 'File', 'write', [{ PLMType: 'ArrayBuffer', buffer: 0 }]]]);
    handlers.raw.postMessage({ size: src.length, verify, batch, buffers: [src] });
    return a;
  },
  async base64(src, verify) {
    const a = answer();
    b.queue = JSON.stringify([['File1', 'File', 'write', [{ PLMType: 'ArrayBuffer', data: encode(src) }]]]);
    handlers.nudge.postMessage({ size: src.length, verify });
    return a;
  },
  async evaluate(src, verify) {
    const a = answer();
    handlers.pushBase64.postMessage({ size: src.length, verify });
    const buffer = await a;
    return !verify || matches(buffer, src.length);
  },
  async channel(src, verify) {
    const a = answer();
    const n = channel.stage(src);
    channel.post(JSON.stringify([['File1', 'File', 'write', [{ PLMType: 'ArrayBuffer', buffer: n }, src.length, verify]]]), [n]);
    return a;
  },
  async channelPush(src, verify) {
    const a = answer();
    handlers.pushChannel.postMessage({ size: src.length, verify });
    const buffer = await a;
    return !verify || matches(buffer, src.length);
  },
  async reply(src, verify) {
    const buffer = await handlers.pull.postMessage({ size: src.length, verify });
    return !verify || matches(buffer, src.length);
  },
};
async function timed(name, src, rounds) {
  const times = [];
  for (let r = 0; r <= rounds; ++r) {
    const t0 = performance.now();
    await paths[name](src, false);
    if (r > 0) times.push(performance.now() - t0);  // the first round warms up
  }
  times.sort((x, y) => x - y);
  return times[times.length >> 1];
}
// A typed array posted in a message is slow enough to be timed only up to 1 MiB, in few rounds.
async function run(sizes, rounds) {
  const out = { checks: {}, ms: {}, base64Native: typeof Uint8Array.prototype.toBase64 === 'function', channel: channel !== null };
  const checked = ['raw', 'base64', 'evaluate', 'reply'].concat(channel ? ['channel', 'channelPush'] : []);
  const timedPaths = ['bare', 'pageCopy', 'pageEncode', 'base64', 'evaluate'].concat(channel ? ['channel', 'channelPush'] : []);
  for (const size of [0, 7, 65537, 1048576]) {
    const src = pattern(size);
    for (const name of checked) {
      let ok;
      try { ok = await paths[name](src, true); } catch (e) { ok = String(e); }
      out.checks[name + '_' + size] = ok;
    }
  }
  for (const size of sizes) {
    const src = pattern(size);
    for (const name of timedPaths) out.ms[name + '_' + size] = await timed(name, src, rounds);
  }
  for (const size of [65536, 1048576]) {
    const src = pattern(size);
    out.ms['base64_' + size] = out.ms['base64_' + size] ?? await timed('base64', src, rounds);
    out.ms['raw_' + size] = await timed('raw', src, 3);
  }
  handlers.done.postMessage(JSON.stringify(out));
}
</script></body>)PAGE";

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run the benchmark under xvfb-run -a.\n");
    return 77;
  }
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::max(1, std::atoi(argv[i]))) << 20);
  if (sizes.empty()) sizes = {std::size_t{1} << 20, std::size_t{16} << 20};
  gHostBytes.resize(std::max<std::size_t>(*std::max_element(sizes.begin(), sizes.end()), 65537));
  for (std::size_t i = 0; i < gHostBytes.size(); ++i) gHostBytes[i] = patternByte(i);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  struct Handler {
    const char* name;
    GCallback callback;
  };
  for (const Handler& handler : {Handler{"bare", G_CALLBACK(onBare)}, Handler{"raw", G_CALLBACK(onRaw)},
                                 Handler{"nudge", G_CALLBACK(onNudge)}, Handler{"pushBase64", G_CALLBACK(onPushBase64)},
                                 Handler{"pushChannel", G_CALLBACK(onPushChannel)},
                                 Handler{"done", G_CALLBACK(onDone)}}) {
    webkit_user_content_manager_register_script_message_handler(content, handler.name);
    g_signal_connect(content, (std::string("script-message-received::") + handler.name).c_str(), handler.callback,
                     nullptr);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pull", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::pull", G_CALLBACK(onPull), nullptr);

  // A context of its own that loads the web process extension (from the build tree).
  WebKitWebContext* context = webkit_web_context_new();
  useWebProcessExtensions(context);
  gView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context", context, nullptr));
  g_signal_connect(gView, "user-message-received", G_CALLBACK(onUserMessage), nullptr);
  if (std::getenv("PELMORA_WEB_CONSOLE")) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(gView), TRUE);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(gView));
  gtk_widget_show_all(window);
  std::string start = "run([";
  for (std::size_t i = 0; i < sizes.size(); ++i) start += (i ? "," : "") + std::to_string(sizes[i]);
  start += "], " + std::to_string(kRounds) + ")";
  g_signal_connect(gView, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) evaluate(*static_cast<std::string*>(data));
                   }),
                   &start);
  webkit_web_view_load_html(gView, kPage, "http://127.0.0.1/");
  g_timeout_add_seconds(600, onTimeout, nullptr);
  gtk_main();
  if (gFailed) return 1;

  std::optional<Json> results = plm_JSONObject(gResults);
  if (!results) {
    std::fprintf(stderr, "no results: %s\n", gResults.c_str());
    return 1;
  }
  std::printf("WebKitGTK %u.%u.%u, median of %d rounds, Uint8Array.prototype.toBase64 %s\n",
              webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(), kRounds,
              (*results)["base64Native"].get<bool>() ? "present" : "absent");
  // Which paths carry the bytes intact (the host's own verdicts are in gProblems).
  auto carries = [&](const std::string& path) {
    bool all = true;
    for (const auto& [name, ok] : (*results)["checks"].items()) {
      if (name.rfind(path + "_", 0) != 0) continue;
      const bool passed = ok.is_boolean() && ok.get<bool>();
      if (!passed) std::printf("  %s: %s\n", name.c_str(), ok.dump().c_str());
      all = all && passed;
    }
    return all;
  };
  std::printf("byte for byte at 0 B, 7 B, 64 KiB + 1 B and 1 MiB:\n");
  const bool rawOk = carries("raw"), base64Ok = carries("base64"), evaluateOk = carries("evaluate"),
             replyOk = carries("reply");
  std::printf("  page -> host Base64 %s, typed array in the message %s; host -> page Base64 %s, reply %s\n",
              base64Ok ? "intact" : "BROKEN", rawOk ? "intact" : "BROKEN", evaluateOk ? "intact" : "BROKEN",
              replyOk ? "intact" : "BROKEN (an ArrayBuffer arrives as {})");
  const bool channel = (*results)["channel"].get<bool>();
  const bool channelOk = channel && carries("channel") && carries("channelPush");
  std::printf("  byte channel (web process extension) %s\n",
              !channel ? "MISSING" : channelOk ? "intact both ways" : "BROKEN");
  const Json& ms = (*results)["ms"];
  auto mbps = [](std::size_t size, double milliseconds) {
    return milliseconds > 0 ? size / 1e6 / (milliseconds / 1000) : 0;
  };
  std::vector<std::string> lines;
  char line[160];
  auto add = [&](const std::string& name, double value, const char* format) {
    std::snprintf(line, sizeof line, format, value);
    lines.push_back(name + ": " + line);
  };
  for (std::size_t size : sizes) {
    const std::string s = std::to_string(size);
    const std::string mib = std::to_string(size >> 20) + "mib";
    const double host = hostCopyMs(size);
    const double page = ms["pageCopy_" + s].get<double>();
    const double base64 = ms["base64_" + s].get<double>();
    const double evaluated = ms["evaluate_" + s].get<double>();
    std::printf("\n%zu MiB\n", size >> 20);
    std::printf("  floor: host memcpy                       %9.2f ms  %8.0f MB/s\n", host, mbps(size, host));
    std::printf("  floor: page Uint8Array slice             %9.2f ms  %8.0f MB/s\n", page, mbps(size, page));
    std::printf("  floor: bare round trip (no bytes)        %9.2f ms\n", ms["bare_" + s].get<double>());
    std::printf("  page -> host, Base64 in JSON (today)     %9.2f ms  %8.0f MB/s  %.1fx page slice\n", base64,
                mbps(size, base64), base64 / std::max(page, 0.001));
    const double encode = ms["pageEncode_" + s].get<double>();
    const double hostBatch = median(gHostBatchMs[size]);
    const double hostText = median(gHostTextMs[size]), hostParse = median(gHostParseMs[size]),
                 hostDecode = median(gHostDecodeMs[size]);
    std::printf("    of which the page's Base64 + JSON text %9.2f ms, the host's text, parse and decode %.2f ms\n",
                encode, hostBatch);
    std::printf("    (the host: the string out of JSC %.2f ms, the JSON parse %.2f ms, the Base64 decode %.2f ms)\n",
                hostText, hostParse, hostDecode);
    std::printf("  host -> page, Base64 evaluated (today)   %9.2f ms  %8.0f MB/s  %.1fx page slice\n", evaluated,
                mbps(size, evaluated), evaluated / std::max(page, 0.001));
    if (channel) {
      const double up = ms["channel_" + s].get<double>();
      const double down = ms["channelPush_" + s].get<double>();
      std::printf("  page -> host, byte channel               %9.2f ms  %8.0f MB/s  %.3fx Base64 (goal <= 0.1)\n", up,
                  mbps(size, up), up / std::max(base64, 0.001));
      std::printf("  host -> page, byte channel               %9.2f ms  %8.0f MB/s  %.3fx Base64 (goal <= 0.1)\n", down,
                  mbps(size, down), down / std::max(evaluated, 0.001));
      add("page_to_host_channel_ms_" + mib, up, "%.2f");
      add("page_to_host_channel_mb_per_s_" + mib, mbps(size, up), "%.0f");
      add("page_to_host_channel_vs_base64_ratio_" + mib, up / std::max(base64, 0.001), "%.3f");
      add("host_to_page_channel_ms_" + mib, down, "%.2f");
      add("host_to_page_channel_mb_per_s_" + mib, mbps(size, down), "%.0f");
      add("host_to_page_channel_vs_base64_ratio_" + mib, down / std::max(evaluated, 0.001), "%.3f");
    }
    add("host_memcpy_ms_" + mib, host, "%.3f");
    add("page_slice_ms_" + mib, page, "%.2f");
    add("bare_roundtrip_ms_" + mib, ms["bare_" + s].get<double>(), "%.2f");
    add("page_to_host_base64_ms_" + mib, base64, "%.2f");
    add("page_to_host_base64_mb_per_s_" + mib, mbps(size, base64), "%.0f");
    add("page_to_host_base64_page_encode_ms_" + mib, encode, "%.2f");
    add("page_to_host_base64_host_parse_decode_ms_" + mib, hostBatch, "%.2f");
    add("page_to_host_base64_host_string_ms_" + mib, hostText, "%.2f");
    add("page_to_host_base64_host_json_parse_ms_" + mib, hostParse, "%.2f");
    add("page_to_host_base64_host_decode_ms_" + mib, hostDecode, "%.2f");
    add("host_to_page_base64_ms_" + mib, evaluated, "%.2f");
    add("host_to_page_base64_mb_per_s_" + mib, mbps(size, evaluated), "%.0f");
  }
  for (std::size_t size : {std::size_t{65536}, std::size_t{1} << 20}) {
    const std::string s = std::to_string(size);
    const std::string kib = std::to_string(size >> 10) + "kib";
    const double raw = ms["raw_" + s].get<double>();
    const double base64 = ms["base64_" + s].get<double>();
    std::printf("\n%zu KiB: page -> host, typed array in the message %9.2f ms  %8.2f MB/s  %.1fx Base64 (%.2f ms)\n",
                size >> 10, raw, mbps(size, raw), raw / std::max(base64, 0.001), base64);
    add("page_to_host_typed_array_ms_" + kib, raw, "%.2f");
    add("page_to_host_typed_array_mb_per_s_" + kib, mbps(size, raw), "%.2f");
    add("page_to_host_typed_array_vs_base64_ratio_" + kib, raw / std::max(base64, 0.001), "%.1f");
  }
  std::printf("\n");
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::printf("typed_array_message_intact: %d\n", rawOk && gProblems.empty() ? 1 : 0);
  std::printf("array_buffer_reply_intact: %d\n", replyOk ? 1 : 0);
  std::printf("base64_paths_intact: %d\n", base64Ok && evaluateOk ? 1 : 0);
  std::printf("byte_channel_intact: %d\n", channelOk ? 1 : 0);
  return base64Ok && evaluateOk ? 0 : 1;
}
