#pragma once
// Texts compiled in from files: the script the shell adds to every page of its window
// (page_additions.js) and the list of granted operations (config/page-grants.txt). The test bridge
// host serves and applies the same texts.
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::shell {

std::string_view page_additions_script();
std::string_view page_grants_text();

// The operations of a grants text: one per line; empty lines and lines starting with "#" skipped.
std::vector<std::string> parse_grants(std::string_view text);

}  // namespace brindlex::shell
