#pragma once
// A request for the web view to load.

#include "pelmora/url.h"

namespace pelmora {

enum class PLMURLRequestCachePolicy { UseProtocolCachePolicy = 0, ReloadIgnoringLocalCacheData = 1 };

struct PLMURLRequest {
  explicit PLMURLRequest(Url requestUrl) : url(std::move(requestUrl)) {}

  Url url;
  PLMURLRequestCachePolicy cachePolicy = PLMURLRequestCachePolicy::UseProtocolCachePolicy;
  double timeoutInterval = 60.0;  // seconds
  // The URL of the main document this request belongs to (the request's own URL for a
  // top-level load); none when unknown.
  std::optional<Url> mainDocumentURL;
};

}  // namespace pelmora
