#include "shell/page/frame_documents.h"

#include <algorithm>
#include <random>

namespace brindlex::shell {

namespace {

constexpr std::size_t ID_DIGITS = 32;

// Unguessable: an address is all a reader needs.
std::string new_id() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device random;
  std::string id;
  id.reserve(ID_DIGITS);
  while (id.size() < ID_DIGITS) {
    auto bits = random();
    for (int i = 0; i < 8 && id.size() < ID_DIGITS; ++i, bits >>= 4) id.push_back(HEX[bits & 15]);
  }
  return id;
}

}  // namespace

std::string_view frame_document_id(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.starts_with(FRAME_DOCUMENTS_PATH) || path.size() != FRAME_DOCUMENTS_PATH.size() + 1 + ID_DIGITS ||
      path[FRAME_DOCUMENTS_PATH.size()] != '/') {
    return {};
  }
  const auto id = path.substr(FRAME_DOCUMENTS_PATH.size() + 1);
  const bool hex = std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return hex ? id : std::string_view{};
}

FrameDocumentAnswer answer_frame_document(FrameDocuments& documents, FrameDocumentRequest request) {
  using Kind = FrameDocumentAnswer::Kind;
  if (request.method == "GET") {
    auto html = documents.get(request.path);
    return {html ? Kind::serve : Kind::not_found, std::move(html)};
  }
  if (!request.from_page) return {Kind::refused, nullptr};
  if (request.method == "DELETE") {
    documents.drop(request.path);
    return {Kind::dropped, nullptr};
  }
  if (request.method != "POST" || request.path != FRAME_DOCUMENTS_PATH) return {Kind::not_supported, nullptr};
  return {Kind::kept, std::make_shared<const std::string>(documents.put(std::move(request.body)))};
}

FramePiece frame_piece(std::size_t offset, std::size_t total) {
  return {std::min(PIECE, total - std::min(offset, total)), offset > 0 ? PIECE_GAP_MS : 0};
}

std::string FrameDocuments::put(std::string html) {
  auto id = new_id();
  std::lock_guard lock(mutex_);
  bytes_ += html.size();
  entries_.push_back({id, std::make_shared<const std::string>(std::move(html))});
  while (entries_.size() > 1 && (entries_.size() > MAX_DOCUMENTS || bytes_ > MAX_BYTES)) {
    bytes_ -= entries_.front().html->size();
    entries_.pop_front();
  }
  return std::string(FRAME_DOCUMENTS_PATH) + "/" + id;
}

std::shared_ptr<const std::string> FrameDocuments::get(std::string_view path) const {
  const auto id = frame_document_id(path);
  if (id.empty()) return nullptr;
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(entries_, id, &Entry::id);
  return it == entries_.end() ? nullptr : it->html;
}

bool FrameDocuments::drop(std::string_view path) {
  const auto id = frame_document_id(path);
  if (id.empty()) return false;
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(entries_, id, &Entry::id);
  if (it == entries_.end()) return false;
  bytes_ -= it->html->size();
  entries_.erase(it);
  return true;
}

}  // namespace brindlex::shell
