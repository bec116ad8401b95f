#pragma once
// Real pointer input for end-to-end tests: xdotool moves the X pointer and presses its buttons
// (XTest), so the web view gets the events a user's mouse gives it.

#include "e2e_host.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

namespace pelmora::e2e {

// Runs xdotool with `arguments` while the main loop turns; true when it ran and succeeded.
inline bool xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> text = {"xdotool"};
  text.insert(text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& item : text) argv.push_back(item.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, &error)) {
    ADD_FAILURE() << "xdotool: " << (error ? error->message : "cannot start");
    if (error) g_error_free(error);
    return false;
  }
  int status = -1;
  bool exited = false;
  std::pair<int*, bool*> slot{&status, &exited};
  g_child_watch_add(
      pid,
      [](GPid child, gint waitStatus, gpointer data) {
        auto* result = static_cast<std::pair<int*, bool*>*>(data);
        *result->first = waitStatus;
        *result->second = true;
        g_spawn_close_pid(child);
      },
      &slot);
  return runUntil([&] { return exited; }, 30) && g_spawn_check_wait_status(status, nullptr);
}

// The screen point (as xdotool's arguments) of the point `x`, `y` of `widget`.
inline std::pair<std::string, std::string> screenPoint(GtkWidget* widget, int x, int y) {
  gint originX = 0, originY = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &originX, &originY);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  return {std::to_string(originX + allocation.x + x), std::to_string(originY + allocation.y + y)};
}

}  // namespace pelmora::e2e
