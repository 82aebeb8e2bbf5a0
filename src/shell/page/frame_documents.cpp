/*
 * Keeps the HTML documents of frames in memory under random ids and answers the requests that put,
 * load and drop them. A document comes whole through put, or in pieces that put_piece checks,
 * joins and passes on to put. One mutex guards both the kept documents and the pieces under way.
 * get shares ownership of the text, so a document being served outlives its removal from the list.
 */
#include "shell/page/frame_documents.h"

#include <algorithm>

#include "shell/page/random_id.h"

namespace brindlex::shell {

std::string_view frame_document_id(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.starts_with(FRAME_DOCUMENTS_PATH) || path.size() <= FRAME_DOCUMENTS_PATH.size() ||
      path[FRAME_DOCUMENTS_PATH.size()] != '/') {
    return {};
  }
  const auto id = path.substr(FRAME_DOCUMENTS_PATH.size() + 1);
  return is_random_id(id) ? id : std::string_view{};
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
  // A put must name the bare path: unlike for GET and DELETE, a query after it is not cut off.
  if (request.method != "POST" || request.path != FRAME_DOCUMENTS_PATH) return {Kind::not_supported, nullptr};
  return {Kind::kept, std::make_shared<const std::string>(documents.put(std::move(request.body)))};
}

FramePiece frame_piece(std::size_t offset, std::size_t total) {
  // An offset past the end gives size 0 instead of wrapping below zero. Of 70000 bytes, offset
  // 65536 gives the last 4464 after 32 ms.
  return {std::min(PIECE, total - std::min(offset, total)), offset > 0 ? PIECE_GAP_MS : 0};
}

std::string FrameDocuments::put(std::string html) {
  auto id = random_id();
  std::lock_guard lock(mutex_);
  bytes_ += html.size();
  entries_.push_back({id, std::make_shared<const std::string>(std::move(html))});
  // The new document is at the back, so stopping at one entry spares it even when it alone exceeds
  // MAX_BYTES.
  while (entries_.size() > 1 && (entries_.size() > MAX_DOCUMENTS || bytes_ > MAX_BYTES)) {
    bytes_ -= entries_.front().html->size();
    entries_.pop_front();
  }
  return std::string(FRAME_DOCUMENTS_PATH) + "/" + id;
}

Result<std::string> FrameDocuments::put_piece(std::string text, std::size_t index, std::size_t count) {
  std::unique_lock lock(mutex_);
  if (index == 0) {
    pieces_.clear();
    pieces_bytes_ = 0;
    pieces_count_ = count;
  }
  const auto end_pieces = [this] {
    pieces_.clear();
    pieces_bytes_ = 0;
  };
  // With a count of 3, index 2 straight after index 0 fails, since one piece is held. A count of 0
  // fails here too.
  if (index >= count || count != pieces_count_ || index != pieces_.size()) {
    end_pieces();
    return fail("a piece of the frame document came out of turn");
  }
  if (count == 1) {
    // put locks the same mutex, which is not recursive, so holding it here would deadlock.
    lock.unlock();
    return put(std::move(text));
  }
  if (pieces_bytes_ + text.size() > MAX_BYTES) {
    end_pieces();
    return fail("the frame document is too long");
  }
  pieces_bytes_ += text.size();
  pieces_.push_back(std::move(text));
  if (pieces_.size() < count) return std::string();
  // Joined once, into a text of the right size: a text grown piece by piece is copied at each growth.
  std::string whole;
  whole.reserve(pieces_bytes_);
  for (const auto& piece : pieces_) whole += piece;
  end_pieces();
  lock.unlock();
  return put(std::move(whole));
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
