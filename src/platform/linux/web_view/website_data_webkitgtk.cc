/*
 * Builds a web context whose data manager keeps its files in the folders the caller names, and can
 * empty the caches of the contexts still alive. The new context goes onto a process-wide list that
 * holds no reference, and a weak reference takes it off again when it dies. Clearing the caches
 * walks that list, so it does not touch WebKit's default context. The list has no lock.
 */
#include "platform/linux/web_view/website_data_webkitgtk.h"

#include "base/log.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace pelmora {

namespace {

// The live contexts made here; each removes itself when WebKit finalises it.
std::vector<WebKitWebContext*>& liveContexts() {
  static std::vector<WebKitWebContext*> contexts;
  return contexts;
}

// Called while the object is going away, so the pointer serves only as an address to compare and
// is not used as a context.
void forgetContext(gpointer, GObject* finalized) {
  auto& contexts = liveContexts();
  contexts.erase(std::remove(contexts.begin(), contexts.end(), reinterpret_cast<WebKitWebContext*>(finalized)),
                 contexts.end());
}

// The folder as WebKit takes it: null for "WebKit's default"; created first, since some of
// WebKit's stores open their files without making the folder.
const char* folderOrNull(const std::string& folder) {
  // The returned pointer is the caller's own string storage and lasts as long as that string. A
  // folder that cannot be made is logged and its path is still passed on.
  if (folder.empty()) return nullptr;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) logf("ERROR: Could not create the web data folder {}: {}", folder, error.message());
  return folder.c_str();
}

}  // namespace

WebKitWebContext* newWebContextForWebsiteData(const WebsiteDataLocations& locations) {
  WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", folderOrNull(locations.dataDirectory),
      "base-cache-directory", folderOrNull(locations.cacheDirectory), "local-storage-directory",
      folderOrNull(locations.localStorageDirectory), "indexeddb-directory",
      folderOrNull(locations.indexedDBDirectory), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);

  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  if (!locations.cookieFile.empty()) {
    // Called only to create the parent folder; the result points into a temporary and must not be
    // kept. A bare file name has an empty parent, so nothing is created.
    folderOrNull(std::filesystem::path(locations.cookieFile).parent_path().string());
    webkit_cookie_manager_set_persistent_storage(cookies, locations.cookieFile.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  g_object_unref(manager);  // the context holds it

  liveContexts().push_back(context);
  g_object_weak_ref(G_OBJECT(context), forgetContext, nullptr);
  return context;
}

void clearCachedResourcesOfWebsiteDataContexts() {
  for (WebKitWebContext* context : liveContexts()) webkit_web_context_clear_cache(context);
}

}  // namespace pelmora
