/*
 * Turns Mesa's override, then a scan for render nodes, into one environment variable, written only
 * when the answer is software.
 */
#include "app/painting.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace brindlex {

bool software_gl_only(const std::filesystem::path& dri_dir, const char* libgl_always_software) {
  if (libgl_always_software && *libgl_always_software) {
    const std::string_view v(libgl_always_software);
    // "0" and "false" force nothing: the scan below still decides.
    if (v != "0" && v != "false") return true;
  }
  std::error_code ec;
  // A missing or unreadable directory sets ec, ending the loop as if no node existed.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

void choose_painting() {
  if (software_gl_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"))) setenv(CPU_PAINTING_ENV, "1", 0);
}

}  // namespace brindlex
