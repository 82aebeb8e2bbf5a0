/*
 * Finds the item a FETCH response belongs to and merges into it by its index in items_. With
 * sequence numbers, by_number_ alone is enough; with UIDs, by_seq_ also tracks each message's
 * sequence number, so that a response lacking the UID still finds its message. Call add for each
 * response, then take for the result.
 */
#include "mail/imap/fetch_merge.h"

#include <algorithm>

namespace brindlex {

NumberSet::NumberSet(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  for (auto [lo, hi] : ranges) {
    if (lo == hi)
      single_.insert(lo);
    else
      ranges_.emplace_back(lo, hi);
  }
}

bool NumberSet::contains(uint32_t n) const {
  if (single_.contains(n)) return true;
  return std::ranges::any_of(ranges_, [n](const auto& r) { return n >= r.first && n <= r.second; });
}

FetchMerge::FetchMerge(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, bool by_uid)
    : set_(ranges), by_uid_(by_uid) {}

void FetchMerge::add(imap::Response&& response) {
  auto item = imap::decode_fetch(std::move(response));
  if (!item) return;
  std::optional<std::size_t> at;
  if (!by_uid_) {
    if (!set_.contains(item->seq)) return;
    // The size is the index the item will have if it is new, since the push_back at the end puts
    // it there.
    auto [it, fresh] = by_number_.try_emplace(item->seq, items_.size());
    if (!fresh) at = it->second;
  } else if (item->uid) {
    if (!set_.contains(*item->uid)) return;
    auto [it, fresh] = by_number_.try_emplace(*item->uid, items_.size());
    if (!fresh) {
      at = it->second;
      // One sequence number per message: a server that renumbers it moves the entry.
      imap::FetchItem& known = items_[*at];
      if (known.seq != item->seq) {
        // Erased only while it still points to this item, as another message may have taken over
        // the number.
        if (auto old = by_seq_.find(known.seq); old != by_seq_.end() && old->second == *at) by_seq_.erase(old);
        known.seq = item->seq;
      }
    }
    by_seq_[item->seq] = it->second;
  } else {
    // Without a UID the data belongs to the message of that sequence number, when one of ours has it.
    auto it = by_seq_.find(item->seq);
    if (it == by_seq_.end()) return;
    at = it->second;
  }
  if (at)
    merge(*at, std::move(*item));
  else
    items_.push_back(std::move(*item));
}

void FetchMerge::merge(std::size_t at, imap::FetchItem&& item) {
  imap::FetchItem& into = items_[at];
  if (!into.uid) into.uid = item.uid;
  // Flags come newest last.
  if (item.flags) into.flags = std::move(item.flags);
  // A section sent again replaces its earlier bytes; a new name is added.
  for (auto& [name, bytes] : item.sections) {
    auto same = std::ranges::find_if(into.sections, [&](const auto& s) { return s.first == name; });
    if (same != into.sections.end())
      same->second = std::move(bytes);
    else
      into.sections.emplace_back(std::move(name), std::move(bytes));
  }
}

std::vector<imap::FetchItem> FetchMerge::take() {
  // The indices would point into a vector that has been moved out.
  by_number_.clear();
  by_seq_.clear();
  return std::move(items_);
}

}  // namespace brindlex
