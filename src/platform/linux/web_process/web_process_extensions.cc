#include "platform/linux/web_process/web_process_extensions.h"

#include "base/log.h"
#include "platform/linux/web_process/media_read_message.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace pelmora {

namespace {

constexpr char kUsesExtensionKey[] = "pelmora-web-process-extensions";

bool holdsModule(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / kWebProcessExtensionModuleName, error);
}

std::filesystem::path programFolder() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

// The web processes take the host's environment when they start.
void allowMediaSchemeInWebProcesses() {
  constexpr char kVariable[] = "WEBKIT_GST_ALLOWED_URI_PROTOCOLS";
  const char* current = g_getenv(kVariable);
  const std::string wanted = allowedMediaProtocolsWithMediaScheme(current ? current : "");
  if (!current || wanted != current) g_setenv(kVariable, wanted.c_str(), TRUE);
}

}  // namespace

std::string allowedMediaProtocolsWithMediaScheme(std::string_view allowed) {
  std::string_view rest = allowed;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == kMediaReadScheme) return std::string(allowed);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  std::string value(allowed);
  if (!value.empty() && value.back() != ',') value += ',';
  return value + kMediaReadScheme;
}

std::string webProcessExtensionsDirectory() {
  if (const char* chosen = std::getenv("PELMORA_WEB_PROCESS_EXTENSIONS_DIR")) {
    return *chosen && holdsModule(chosen) ? std::string(chosen) : std::string();
  }
  if (std::filesystem::path program = programFolder(); !program.empty()) {
    const std::filesystem::path installed = program / ".." / PELMORA_INSTALL_LIBDIR / "pelmora" / "web-process-extensions";
    if (holdsModule(installed)) return std::filesystem::weakly_canonical(installed).string();
  }
  if (holdsModule(PELMORA_BUILD_WEB_PROCESS_EXTENSIONS_DIR)) return PELMORA_BUILD_WEB_PROCESS_EXTENSIONS_DIR;
  return {};
}

void useWebProcessExtensions(WebKitWebContext* context) {
  if (!context || g_object_get_data(G_OBJECT(context), kUsesExtensionKey)) return;
  const std::string folder = webProcessExtensionsDirectory();
  // Marked either way: the answer holds for the context's life.
  g_object_set_data(G_OBJECT(context), kUsesExtensionKey, GINT_TO_POINTER(folder.empty() ? 2 : 1));
  if (folder.empty()) {
    logLine("Pelmora's web process extension is not installed: byte buffers cross as Base64, and media "
            "from the app's files do not play");
    return;
  }
  // A sandboxed web process (bubblewrap, off unless the context turns it on) sees only system
  // folders and what is added to it: the module's folder elsewhere (the build tree, a prefix in
  // a home folder) would not load.
  if (webkit_web_context_get_sandbox_enabled(context)) {
    webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
  }
  allowMediaSchemeInWebProcesses();
  // WebKit asks right before it starts each web process, the one moment the folder may be set.
  g_signal_connect_data(context, "initialize-web-extensions",
                        G_CALLBACK(+[](WebKitWebContext* context, gpointer folder) {
                          webkit_web_context_set_web_extensions_directory(context, static_cast<const char*>(folder));
                        }),
                        g_strdup(folder.c_str()), [](gpointer folder, GClosure*) { g_free(folder); },
                        GConnectFlags(0));
}

bool usesWebProcessExtensions(WebKitWebContext* context) {
  return context && GPOINTER_TO_INT(g_object_get_data(G_OBJECT(context), kUsesExtensionKey)) == 1;
}

}  // namespace pelmora
