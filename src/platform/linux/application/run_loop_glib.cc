#include "platform/linux/application/run_loop_glib.h"

#include "base/log.h"
#include "base/thread_sanitizer.h"

#include <glib.h>

#include <exception>

namespace pelmora {

namespace {

gboolean runTask(gpointer data) {
  handOffAcquire(data);
  auto* task = static_cast<RunLoop::Task*>(data);
  // No exception may unwind through GLib's dispatch.
  try {
    (*task)();
  } catch (const std::exception& error) {
    logf("ERROR: A main-loop task threw: {}", error.what());
  } catch (...) {
    logLine("ERROR: A main-loop task threw.");
  }
  return G_SOURCE_REMOVE;
}

void destroyTask(gpointer data) {
  handOffAcquire(data);
  delete static_cast<RunLoop::Task*>(data);
}

}  // namespace

GLibRunLoop::GLibRunLoop() : context_(g_main_context_ref_thread_default()), mainThread_(std::this_thread::get_id()) {}

GLibRunLoop::~GLibRunLoop() { g_main_context_unref(context_); }

void GLibRunLoop::post(Task task, std::chrono::milliseconds delay) {
  GSource* source = delay.count() > 0 ? g_timeout_source_new(static_cast<guint>(delay.count())) : g_idle_source_new();
  // Default priority, so posts interleave fairly with web view events instead of starving
  // behind them as idle-priority sources would.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* posted = new Task(std::move(task));
  handOffRelease(posted);
  g_source_set_callback(source, runTask, posted, destroyTask);
  g_source_attach(source, context_);
  g_source_unref(source);
}

bool GLibRunLoop::iterate(bool mayBlock) { return g_main_context_iteration(context_, mayBlock) != FALSE; }

}  // namespace pelmora
