#pragma once
// How the page's requests find their files among the embedded assets.
#include <string>
#include <string_view>

#include "shell/page/embedded_assets.h"
#include "model/result.h"

namespace brindlex::shell {

struct ServedAsset {
  std::string path;  // the entry that answered, with its leading "/"
  std::string bytes;
  std::string content_type;
};

// The request path loses its trailing "/", is percent-decoded and loses its leading "/"; empty
// becomes "index.html". Tried in turn: the path, path + ".html", path + "/index.html", "index.html".
Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path);

std::string percent_decode(std::string_view text);
std::string content_type_for(std::string_view path);

}  // namespace brindlex::shell
