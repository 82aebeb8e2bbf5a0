/*
 * Decides which images of the kept lists to load and when, and leaves the fetching to its caller.
 * put stores a list of addresses, ask queues a ticket for one of them, next moves tickets from
 * waiting to loading within the limits, and finished gives a place back. The counts of loads span
 * all lists, so a list that ends returns the places it held. Nothing here takes a lock, so calls
 * from several threads must be serialized by the caller.
 */
#include "shell/page/frame_images.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "shell/page/random_id.h"

namespace brindlex::shell {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::ranges::equal(s.substr(0, prefix.size()), prefix, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

bool fetchable_image_url(std::string_view url) {
  if (url.size() > FrameImages::MAX_ADDRESS) return false;
  if (!starts_with_nocase(url, "http://") && !starts_with_nocase(url, "https://")) return false;
  const auto scheme_end = url.find("//") + 2;
  if (scheme_end >= url.size() || url[scheme_end] == '/') return false;  // no host
  // The cast keeps bytes from 0x80 up, negative where char is signed, from counting as control
  // characters.
  return std::ranges::none_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

std::optional<FrameImagePath> frame_image_path(std::string_view path) {
  if (!path.starts_with(FRAME_IMAGES_PATH) || path.size() <= FRAME_IMAGES_PATH.size() ||
      path[FRAME_IMAGES_PATH.size()] != '/') {
    return std::nullopt;
  }
  path.remove_prefix(FRAME_IMAGES_PATH.size() + 1);
  const auto slash = path.find('/');
  FrameImagePath out{path.substr(0, slash), std::nullopt};
  if (!is_random_id(out.id)) return std::nullopt;
  if (slash == std::string_view::npos) return out;
  const auto digits = path.substr(slash + 1);
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // from_chars stops at the first character that is no digit: "12x" gives 12, and only the check
  // of `end` turns it away.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  out.index = index;
  return out;
}

std::optional<NearView> parse_near_view(std::string_view message) {
  const auto json = nlohmann::json::parse(message, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto list = json.find("list");
  if (list == json.end() || !list->is_string()) return std::nullopt;
  NearView out{list->get<std::string>(), {}, {}};
  for (auto [key, into] : {std::pair{"near", &out.near}, std::pair{"far", &out.far}}) {
    const auto indexes = json.find(key);
    if (indexes == json.end() || !indexes->is_array()) return std::nullopt;
    for (const auto& n : *indexes) {
      if (!n.is_number_unsigned()) return std::nullopt;
      into->push_back(n.get<std::size_t>());
    }
  }
  return out;
}

FrameImages::Host FrameImages::host_of(List& list, std::string_view url) {
  // The scheme, and the name and port after any user part: "https://x.test:8443".
  const auto scheme_end = url.find("://");
  const auto authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto authority = url.substr(authority_start, url.find_first_of("/?#", authority_start) - authority_start);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string key(url.substr(0, authority_start));
  key += authority;
  std::ranges::transform(key, key.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const auto [it, added] = list.host_ids.try_emplace(key, list.hosts.size());
  if (added) list.hosts.push_back(std::move(key));
  return it->second;
}

// A Host number means something only within its list, so the count is looked up by the host's
// text: two lists with the same host share its places.
bool FrameImages::room(const List& list, Host host) const {
  if (loading_ >= MAX_LOADING) return false;
  const auto busy = per_host_.find(list.hosts[host]);
  return busy == per_host_.end() || busy->second < MAX_PER_HOST;
}

FrameImages::Kept FrameImages::put(std::string_view list) {
  List kept;
  kept.id = random_id();
  // A line that cannot be fetched still takes an index, so the frame's numbers match: "a", an
  // empty line and "b" put "b" at 2. A newline at the very end adds no entry.
  while (!list.empty() && kept.urls.size() < MAX_IMAGES) {
    const auto end = list.find('\n');
    auto url = list.substr(0, end);
    if (url.ends_with('\r')) url.remove_suffix(1);
    const bool fetchable = fetchable_image_url(url);
    kept.urls.emplace_back(fetchable ? url : std::string_view{});
    kept.host_of.push_back(fetchable ? host_of(kept, url) : 0);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
  }
  Kept out{std::string(FRAME_IMAGES_PATH) + "/" + kept.id, {}};
  lists_.push_back(std::move(kept));
  while (lists_.size() > MAX_LISTS) {
    end(lists_.front(), out.ended);
    lists_.pop_front();
  }
  return out;
}

std::optional<FrameImages::Ticket> FrameImages::ask(std::string_view path) {
  const auto at = frame_image_path(path);
  if (!at || !at->index) return std::nullopt;
  const auto list = std::ranges::find(lists_, at->id, &List::id);
  if (list == lists_.end() || *at->index >= list->urls.size() || list->urls[*at->index].empty()) return std::nullopt;
  const Ticket ticket = next_ticket_++;
  const Host host = list->host_of[*at->index];
  auto& waiting = list->waiting[host];
  // Only a host's earliest ask stands in first_waiting; start brings up the one after it.
  if (waiting.empty()) list->first_waiting.emplace(ticket, host);
  // Iterators of a std::list stay valid while other asks come and go, so they can be kept here by
  // image.
  list->waiting_for[*at->index].push_back(waiting.insert(waiting.end(), {ticket, *at->index}));
  list->asked.insert(ticket);
  return ticket;
}

void FrameImages::near_view(std::string_view id, std::span<const std::size_t> near, std::span<const std::size_t> far) {
  const auto list = std::ranges::find(lists_, id, &List::id);
  if (list == lists_.end()) return;
  // Going out of view clears only near_now; next removes the entry left in `near` when it meets
  // it, unless the image is near again by then. An index in both spans ends up near.
  for (const auto index : far) list->near_now.erase(index);
  for (const auto index : near) {
    if (index < list->urls.size() && list->near_now.insert(index).second) list->near.push_back(index);
  }
}

// Moves one waiting ask to loading and updates each index that knows it. `ask` is a copy because
// the caller's iterator lives in waiting_for, whose entry may go here. The Ask itself is read up
// to the push into `out`, so it is erased from `waiting` only after that.
void FrameImages::start(List& list, Waiting::iterator ask, std::vector<Load>& out) {
  const Host host = list.host_of[ask->index];
  auto& same = list.waiting_for[ask->index];
  std::erase(same, ask);
  if (same.empty()) list.waiting_for.erase(ask->index);
  auto& waiting = list.waiting[host];
  if (ask == waiting.begin()) {
    // With tickets 3 and 7 waiting, starting 3 replaces {3, host} by {7, host}.
    list.first_waiting.erase(std::pair{ask->ticket, host});
    if (std::next(ask) != waiting.end()) list.first_waiting.emplace(std::next(ask)->ticket, host);
  }
  list.loading.emplace(ask->ticket, host);
  list.asked.erase(ask->ticket);
  ++per_host_[list.hosts[host]];
  ++loading_;
  out.push_back({ask->ticket, list.urls[ask->index]});
  waiting.erase(ask);
  if (waiting.empty()) list.waiting.erase(host);
}

std::vector<FrameImages::Load> FrameImages::next() {
  std::vector<Load> out;
  for (auto list = lists_.rbegin(); list != lists_.rend() && loading_ < MAX_LOADING; ++list) {
    for (auto index = list->near.begin(); loading_ < MAX_LOADING && index != list->near.end();) {
      const auto asks = list->near_now.contains(*index) ? list->waiting_for.find(*index) : list->waiting_for.end();
      if (asks == list->waiting_for.end()) {
        // An image out of view or with no waiting ask loses its entry; near_view must name it
        // again to put it first.
        list->near_now.erase(*index);
        index = list->near.erase(index);
        continue;
      }
      if (!room(*list, list->host_of[*index])) {
        ++index;
        continue;
      }
      // `index` stays put: the next turn starts another ask for the same image or removes the
      // entry.
      start(*list, asks->second.front(), out);
    }
    // The earliest ask of a host with room: at most MAX_LOADING / MAX_PER_HOST hosts are full.
    for (auto first = list->first_waiting.begin(); loading_ < MAX_LOADING && first != list->first_waiting.end();) {
      if (!room(*list, first->second)) {
        ++first;
        continue;
      }
      const Host host = first->second;
      start(*list, list->waiting[host].begin(), out);
      // start has erased the element `first` stood on, so the walk begins anew, passing at most 24
      // / 6 = 4 full hosts.
      first = list->first_waiting.begin();
    }
  }
  return out;
}

void FrameImages::release(const std::string& host) {
  if (const auto busy = per_host_.find(host); busy != per_host_.end() && --busy->second == 0) per_host_.erase(busy);
}

// Starts nothing itself: next fills the place. A ticket whose list has ended is found nowhere and
// changes nothing, as end has already given its place back.
void FrameImages::finished(Ticket ticket) {
  for (auto& list : lists_) {
    if (const auto load = list.loading.find(ticket); load != list.loading.end()) {
      release(list.hosts[load->second]);
      --loading_;
      list.loading.erase(load);
      return;
    }
  }
}

bool FrameImages::alive(Ticket ticket) const {
  return std::ranges::any_of(lists_, [&](const List& list) { return list.loading.contains(ticket) || list.asked.contains(ticket); });
}

void FrameImages::end(List& list, Ended& ended) {
  std::vector<std::pair<Ticket, Host>> waiting;
  for (const auto& [host, asks] : list.waiting) {
    for (const auto& ask : asks) waiting.emplace_back(ask.ticket, host);
  }
  // The map of hosts has no order, so sorting by ticket restores the order asked.
  std::ranges::sort(waiting);
  for (const auto& [ticket, host] : waiting) ended.waiting.push_back(ticket);
  for (const auto& [ticket, host] : list.loading) {
    ended.loading.push_back(ticket);
    release(list.hosts[host]);
  }
  // Must come before loading is cleared, while its size still tells how many places were held.
  loading_ -= list.loading.size();
  list.waiting.clear();
  list.first_waiting.clear();
  list.waiting_for.clear();
  list.asked.clear();
  list.loading.clear();
}

FrameImages::Ended FrameImages::drop(std::string_view path) {
  const auto at = frame_image_path(path);
  if (!at || at->index) return {};
  const auto list = std::ranges::find(lists_, at->id, &List::id);
  if (list == lists_.end()) return {};
  Ended ended;
  end(*list, ended);
  lists_.erase(list);
  return ended;
}

FrameImages::Ended FrameImages::drop_all() {
  Ended all;
  for (auto& list : lists_) end(list, all);
  lists_.clear();
  return all;
}

}  // namespace brindlex::shell
