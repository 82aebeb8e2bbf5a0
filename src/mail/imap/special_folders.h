#pragma once
// Finding an account's junk, trash, archive and drafts folders in its LIST answer.
#include <optional>
#include <string>
#include <vector>

#include "mail/imap/response.h"
#include "mail/imap/texts.h"

namespace brindlex {

enum class SpecialFolderRole { Junk, Trash, Archive, Drafts };

// The raw name of the first entry, in the server's order, that carries one of the role's special-use
// attributes (ASCII case-insensitive), or whose lower-cased raw name holds one of its words, or whose
// decoded name holds its Japanese word.
std::optional<std::string> imap_find_special_folder(const std::vector<imap::ListEntry>& entries,
                                                    SpecialFolderRole role);

}  // namespace brindlex
