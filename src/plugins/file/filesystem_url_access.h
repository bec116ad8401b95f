#pragma once
// Who may read through the plmfile: loader: the app's own pages, and no page or frame of
// another origin. Everything the loader serves is the device's files ("root" is the whole
// device), so a remote page that could read a plmfile: body could read them all.
//
// The app's own page is a "file:" document inside the app package (its requests carry
// "Origin: file://", since the web view lets file pages read file URLs, when they carry one), or a
// plmfile: document. A request is refused when the web view's main document is not such a page,
// when it carries an Origin other than "file://" or "plmfile://localhost" ("null", an opaque
// origin, is never the app's page: a sandboxed or srcdoc frame, a data: document), or a Referer
// that is not such a page. A request with neither header (an <img> or a <video> of the app's
// page) is served: which frame made it is not in the request, so the web view itself refuses
// loads of the scheme from frames that show no page of the app before they come here (on
// WebKitGTK a content rule on the frame's document,
// platform/linux/web_view/scheme_frame_rule_webkitgtk.h).
// Only a served request that carries Origin gets "Access-Control-Allow-Origin": "*" for
// "file://" (WebKit takes no other value for a file page), the origin itself for
// "plmfile://localhost". Another origin's request is never served, so it never sees the header.
//
// This is the one place that says what "the app's own page" is for the loader.

#include "platform/web_view.h"

#include <optional>
#include <string>

namespace pelmora {

struct FilesystemURLAccess {
  bool allowed = false;
  // The value for "Access-Control-Allow-Origin"; none: send no such header.
  std::optional<std::string> allowOrigin;
};

// `packagePath`: the app package's folder (absolute, no trailing "/"). `devServer`: under
// `pelmora dev --url`, the dev server whose pages are the app's own too (host/app_document.h):
// its pages pass where the package's do, and its Origin is answered with itself.
FilesystemURLAccess filesystemURLAccess(const URLSchemeRequest& request, const std::string& packagePath,
                                        const std::optional<Url>& devServer = std::nullopt);

}  // namespace pelmora
