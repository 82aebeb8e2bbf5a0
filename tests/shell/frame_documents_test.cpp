#include "shell/page/frame_documents.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using brindlex::shell::frame_document_id;
using brindlex::shell::FrameDocuments;

TEST(FrameDocuments, PutGetDrop) {
  FrameDocuments docs;
  const auto a = docs.put("<p>a</p>");
  const auto b = docs.put("<p>b</p>");
  ASSERT_NE(a, b);
  EXPECT_TRUE(a.starts_with("/frame-documents/")) << a;
  ASSERT_NE(docs.get(a), nullptr);
  EXPECT_EQ(*docs.get(a), "<p>a</p>");
  EXPECT_EQ(*docs.get(b + "?x#top"), "<p>b</p>") << "a query or fragment names the same document";
  EXPECT_TRUE(docs.drop(a));
  EXPECT_EQ(docs.get(a), nullptr);
  EXPECT_FALSE(docs.drop(a));
  EXPECT_EQ(*docs.get(b), "<p>b</p>");
}

// A reader needs the address: addresses are unguessable and never repeat.
TEST(FrameDocuments, AddressesAreRandom) {
  FrameDocuments docs;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto path = docs.put("");
    ASSERT_EQ(frame_document_id(path).size(), 32u) << path;
    seen.insert(path);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// A page that never drops its documents holds no more than the bounds; the newest is always kept.
TEST(FrameDocuments, TheOldestGoBeyondTheBounds) {
  FrameDocuments docs;
  std::string first = docs.put("first"), last;
  for (std::size_t i = 1; i < FrameDocuments::MAX_DOCUMENTS; ++i) last = docs.put("x");
  EXPECT_NE(docs.get(first), nullptr);
  docs.put("one more");
  EXPECT_EQ(docs.get(first), nullptr);
  EXPECT_NE(docs.get(last), nullptr);

  const auto huge = docs.put(std::string(FrameDocuments::MAX_BYTES + 1, 'h'));
  ASSERT_NE(docs.get(huge), nullptr) << "the newest stays, whatever its size";
  EXPECT_EQ(docs.get(last), nullptr);
  const auto next = docs.put("small");
  EXPECT_EQ(docs.get(huge), nullptr);
  EXPECT_NE(docs.get(next), nullptr);
}

TEST(FrameDocuments, OnlyItsOwnAddressesNameADocument) {
  FrameDocuments docs;
  const auto path = docs.put("doc");
  const auto id = std::string(frame_document_id(path));
  const std::string others[] = {"/frame-documents",       "/frame-documents/",
                                "/frame-documents/" + id + "0", "/frame-documents/" + id.substr(1),
                                "/frame-documents//" + id,    "/index.html",
                                "/frame-documents/../frame-documents/" + id, "/frame-documentsX" + id};
  for (const auto& other : others) {
    EXPECT_EQ(docs.get(other), nullptr) << other;
    EXPECT_FALSE(docs.drop(other)) << other;
  }
  EXPECT_NE(docs.get(path), nullptr);
}

// The rule both hosts answer by: any frame loads a document by its address; only the page puts or drops one.
TEST(FrameDocuments, WhoMayPutLoadAndDrop) {
  using brindlex::shell::answer_frame_document;
  using Kind = brindlex::shell::FrameDocumentAnswer::Kind;
  FrameDocuments docs;
  const auto kept = answer_frame_document(docs, {"POST", "/frame-documents", true, "<p>a</p>"});
  ASSERT_EQ(kept.kind, Kind::kept);
  const std::string a = *kept.bytes;
  ASSERT_NE(docs.get(a), nullptr);
  struct Case {
    const char* method;
    std::string path;
    bool from_page;
    Kind kind;
  };
  const Case cases[] = {
      {"GET", a, false, Kind::serve},  // a frame has only the address
      {"GET", a + "?x", true, Kind::serve},
      {"GET", "/frame-documents/0123", true, Kind::not_found},
      {"POST", "/frame-documents", false, Kind::refused},
      {"DELETE", a, false, Kind::refused},
      {"PUT", "/frame-documents", true, Kind::not_supported},
      {"POST", a, true, Kind::not_supported},
      {"HEAD", a, false, Kind::refused},
  };
  for (const auto& c : cases) {
    const auto answer = answer_frame_document(docs, {c.method, c.path, c.from_page, "<p>b</p>"});
    EXPECT_EQ(answer.kind, c.kind) << c.method << " " << c.path << " " << c.from_page;
    if (c.kind == Kind::serve) {
      EXPECT_EQ(*answer.bytes, "<p>a</p>");
    }
  }
  EXPECT_EQ(answer_frame_document(docs, {"DELETE", a, true, {}}).kind, Kind::dropped);
  EXPECT_EQ(docs.get(a), nullptr);
  EXPECT_EQ(answer_frame_document(docs, {"GET", a, true, {}}).kind, Kind::not_found);
  EXPECT_EQ(answer_frame_document(docs, {"DELETE", a, true, {}}).kind, Kind::dropped) << "dropping twice is no fault";
}

// Both hosts send a document in these pieces: the first at once, each after it a gap later.
TEST(FrameDocuments, PiecesOfAServedDocument) {
  using brindlex::shell::frame_piece;
  using brindlex::shell::PIECE;
  using brindlex::shell::PIECE_GAP_MS;
  const std::size_t total = 2 * PIECE + 5;
  std::vector<std::pair<std::size_t, unsigned>> pieces;
  for (std::size_t at = 0; at < total;) {
    const auto piece = frame_piece(at, total);
    pieces.emplace_back(piece.size, piece.wait_ms);
    at += piece.size;
  }
  const std::vector<std::pair<std::size_t, unsigned>> expected{{PIECE, 0}, {PIECE, PIECE_GAP_MS}, {5, PIECE_GAP_MS}};
  EXPECT_EQ(pieces, expected);
  EXPECT_EQ(frame_piece(0, 10).size, 10u);
  EXPECT_EQ(frame_piece(0, 10).wait_ms, 0u);
  EXPECT_EQ(frame_piece(10, 10).size, 0u);
}
