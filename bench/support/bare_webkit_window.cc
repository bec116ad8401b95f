// The floor of a cold start: a bare WebKitGTK window that loads a page and exits when the
// page posts to its "bareDone" script message handler, printing what it posted on a line of
// its own. No bridge, no host, no configuration.
//
//   bare_webkit_window FILE_URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void onDone(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text ? text : "");
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

gboolean onTimeout(gpointer) {
  std::fprintf(stderr, "bare_webkit_window: the page never finished\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webkit_window FILE_URL\n");
    return 64;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 760);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bareDone");
  g_signal_connect(content, "script-message-received::bareDone", G_CALLBACK(onDone), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_timeout_add_seconds(60, onTimeout, nullptr);
  gtk_main();
  return 0;
}
