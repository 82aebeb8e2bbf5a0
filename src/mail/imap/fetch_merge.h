#pragma once
// The FETCH data of one command, one item per message asked for. A server may repeat a message's
// data, split it over several responses, or add unsolicited flag updates (another client changed a
// flag); all of it is merged into that message's item, and data of messages outside the set is
// dropped as it arrives, so what a command holds never grows with what the server repeats.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mail/imap/response.h"

namespace brindlex {

// The numbers of a sequence or UID set: ranges are kept as ranges, single numbers in a hash set, so a
// search's set of many thousand UIDs is looked up in constant time.
class NumberSet {
 public:
  explicit NumberSet(const std::vector<std::pair<uint32_t, uint32_t>>& ranges);
  bool contains(uint32_t n) const;

 private:
  std::unordered_set<uint32_t> single_;
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
};

class FetchMerge {
 public:
  // `by_uid`: the set names UIDs (UID FETCH), else sequence numbers (FETCH).
  FetchMerge(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, bool by_uid);

  // Takes one untagged response; anything that is not FETCH data of a message in the set is dropped.
  void add(imap::Response&& response);
  // One item per message, in the order each message's data first came.
  std::vector<imap::FetchItem> take();

 private:
  void merge(std::size_t at, imap::FetchItem&& item);

  NumberSet set_;
  bool by_uid_;
  std::vector<imap::FetchItem> items_;
  std::unordered_map<uint32_t, std::size_t> by_number_;  // requested number -> item
  std::unordered_map<uint32_t, std::size_t> by_seq_;     // UID FETCH: sequence number -> item
};

}  // namespace brindlex
