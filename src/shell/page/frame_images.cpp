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

FrameImages::Kept FrameImages::put(std::string_view list) {
  List kept{random_id(), {}, {}};
  while (!list.empty() && kept.urls.size() < MAX_IMAGES) {
    const auto end = list.find('\n');
    auto url = list.substr(0, end);
    if (url.ends_with('\r')) url.remove_suffix(1);
    kept.urls.emplace_back(fetchable_image_url(url) ? url : std::string_view{});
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
  list->waiting_for[*at->index].push_back(list->waiting.insert(list->waiting.end(), {ticket, *at->index}));
  return ticket;
}

void FrameImages::near_view(std::string_view id, std::span<const std::size_t> near, std::span<const std::size_t> far) {
  const auto list = std::ranges::find(lists_, id, &List::id);
  if (list == lists_.end()) return;
  for (const auto index : far) list->near_now.erase(index);
  for (const auto index : near) {
    if (index < list->urls.size() && list->near_now.insert(index).second) list->near.push_back(index);
  }
}

void FrameImages::start(List& list, Waiting::iterator ask, std::vector<Load>& out) {
  auto& same = list.waiting_for[ask->index];
  std::erase(same, ask);
  if (same.empty()) list.waiting_for.erase(ask->index);
  list.loading.insert(ask->ticket);
  ++loading_;
  out.push_back({ask->ticket, list.urls[ask->index]});
  list.waiting.erase(ask);
}

std::vector<FrameImages::Load> FrameImages::next() {
  std::vector<Load> out;
  for (auto list = lists_.rbegin(); list != lists_.rend() && loading_ < MAX_LOADING; ++list) {
    while (loading_ < MAX_LOADING && !list->near.empty()) {
      const auto index = list->near.front();
      const auto asks = list->near_now.contains(index) ? list->waiting_for.find(index) : list->waiting_for.end();
      if (asks == list->waiting_for.end()) {
        list->near.pop_front();
        list->near_now.erase(index);
        continue;
      }
      start(*list, asks->second.front(), out);
    }
    while (loading_ < MAX_LOADING && !list->waiting.empty()) start(*list, list->waiting.begin(), out);
  }
  return out;
}

void FrameImages::finished(Ticket ticket) {
  for (auto& list : lists_) {
    if (list.loading.erase(ticket)) {
      --loading_;
      return;
    }
  }
}

bool FrameImages::alive(Ticket ticket) const {
  return std::ranges::any_of(lists_, [&](const List& list) {
    return list.loading.contains(ticket) || std::ranges::find(list.waiting, ticket, &Ask::ticket) != list.waiting.end();
  });
}

void FrameImages::end(List& list, Ended& ended) {
  for (const auto& ask : list.waiting) ended.waiting.push_back(ask.ticket);
  ended.loading.insert(ended.loading.end(), list.loading.begin(), list.loading.end());
  loading_ -= list.loading.size();
  list.waiting.clear();
  list.waiting_for.clear();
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
