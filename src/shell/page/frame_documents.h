#pragma once
// The documents the page gives its message frames. A frame loads its message from an address of its
// own, which the web view streams to the frame's parser, instead of a source document handed over in
// one piece: the top of a long message paints at once and the page keeps answering. The page puts a
// document, sets the frame's address, and drops the document when the frame goes; the oldest go
// first beyond the bounds, so a page that forgets one holds no more than they allow.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"

namespace brindlex::shell {

// Where the documents are: POST puts one (the body) and answers its address path; GET serves it;
// DELETE drops it.
inline constexpr std::string_view FRAME_DOCUMENTS_PATH = "/frame-documents";
// The window's page puts one through this shell operation instead, in pieces (put_piece): WebKit
// hands a POST's body to the app's scheme, or a long text in one script message, slower than the
// same text in several messages.
inline constexpr std::string_view KEEP_FRAME_DOCUMENT = "frame_document|keep";
// A served document runs nothing and shares nothing with the page, wherever it is shown.
inline constexpr std::string_view FRAME_DOCUMENT_POLICY = "sandbox; script-src 'none'; object-src 'none'";

// How a served document reaches the frame: in pieces of 32 KB, each 32 ms after the one before, about
// as fast as the web view parses and lays out mail. Between them it paints what came and the page
// gets its turn, so the top of a long message shows at once and the page keeps answering; a document
// handed over in one go, or as fast as it is read, is parsed and laid out at length before anything of
// it is painted.
inline constexpr std::size_t PIECE = 32u << 10;
inline constexpr unsigned PIECE_GAP_MS = 32;

class FrameDocuments {
 public:
  static constexpr std::size_t MAX_DOCUMENTS = 8;
  static constexpr std::size_t MAX_BYTES = 256u << 20;

  // Keeps `html` under a new address path, FRAME_DOCUMENTS_PATH + "/" + 32 random hex digits. The
  // newest document is always kept, whatever its size.
  std::string put(std::string html);
  // The document at `path` (a query or fragment after it ignored), or null when there is none.
  std::shared_ptr<const std::string> get(std::string_view path) const;
  // Whether there was a document at `path`.
  bool drop(std::string_view path);
  // Piece `index` of a document of `count` pieces, which come one after another: the first begins it
  // afresh (dropping one begun before and never ended), the last puts it and answers its address
  // path; the others answer an empty text. A piece out of turn, or pieces beyond MAX_BYTES together,
  // fail and end the document begun (a document of one piece is kept whatever its size, as by put).
  Result<std::string> put_piece(std::string text, std::size_t index, std::size_t count);

 private:
  struct Entry {
    std::string id;
    std::shared_ptr<const std::string> html;
  };
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // oldest first
  std::size_t bytes_ = 0;
  // The pieces come in of the document begun, their bytes, and how many it has.
  std::vector<std::string> pieces_;
  std::size_t pieces_bytes_ = 0;
  std::size_t pieces_count_ = 0;
};

// One request of the documents as either host reads it: from_page is whether it comes from the
// application's page (its origin in the window, its token in the bridge host).
struct FrameDocumentRequest {
  std::string_view method;
  std::string_view path;
  bool from_page = false;
  std::string body;  // what a POST puts
};

// What the rule answers; each host turns it into its own reply.
struct FrameDocumentAnswer {
  enum class Kind {
    serve,          // bytes: the document (to any frame that has its address)
    kept,           // bytes: the address path of the document put
    dropped,        // the document is gone, if there was one
    not_found,      // no document at that address
    refused,        // a put or drop that is not the page's
    not_supported,  // no such request of the documents
  };
  Kind kind;
  std::shared_ptr<const std::string> bytes;
};

// Who may put, load and drop a document: any frame loads one by its address; only the page puts or
// drops one.
FrameDocumentAnswer answer_frame_document(FrameDocuments& documents, FrameDocumentRequest request);

// The piece of a served document that starts at `offset` of its `total` bytes, and the wait before it
// (none before the first).
struct FramePiece {
  std::size_t size;
  unsigned wait_ms;
};
FramePiece frame_piece(std::size_t offset, std::size_t total);

// The id in an address path of the documents ("/frame-documents/ID"), or empty when it is none.
std::string_view frame_document_id(std::string_view path);

}  // namespace brindlex::shell
