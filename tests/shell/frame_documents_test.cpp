/*
 * Checks a store that keeps documents under random paths, and the request rule laid over it. A
 * document goes in whole through put or bit by bit through put_piece, and the path that comes back
 * is what get and drop take. answer_frame_document reaches the same store from a method, a path
 * and whether the page is asking. frame_piece needs no store: from an offset and a total it gives
 * the size of the next piece and the wait before it. Each test that needs a store builds its own,
 * so the tests do not depend on their order.
 */
#include "shell/page/frame_documents.h"

#include <optional>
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
  // get answers a pointer, null for an unknown path, so this has to stop the test before the next
  // line dereferences it.
  ASSERT_NE(docs.get(a), nullptr);
  EXPECT_EQ(*docs.get(a), "<p>a</p>");
  EXPECT_EQ(*docs.get(b + "?x#top"), "<p>b</p>") << "a query or fragment names the same document";
  EXPECT_TRUE(docs.drop(a));
  EXPECT_EQ(docs.get(a), nullptr);
  // The store reports a repeated drop as false; answer_frame_document answers Kind::dropped for
  // the same case.
  EXPECT_FALSE(docs.drop(a));
  EXPECT_EQ(*docs.get(b), "<p>b</p>");
}

// A reader needs the address: addresses are unguessable and never repeat.
TEST(FrameDocuments, AddressesAreRandom) {
  FrameDocuments docs;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    // The text is the same every time, so a path derived from the content would repeat and leave
    // fewer than 200 in the set.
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
  // Counting from 1 allows for "first": the store is then exactly full, and the next put is the
  // one that goes over.
  for (std::size_t i = 1; i < FrameDocuments::MAX_DOCUMENTS; ++i) last = docs.put("x");
  // This read does not save "first" from the next put: age counts from when a document was put,
  // not from when it was last read.
  EXPECT_NE(docs.get(first), nullptr);
  docs.put("one more");
  EXPECT_EQ(docs.get(first), nullptr);
  EXPECT_NE(docs.get(last), nullptr);

  // One byte over the limit by itself, so dropping all the others still does not bring the store
  // within bounds.
  const auto huge = docs.put(std::string(FrameDocuments::MAX_BYTES + 1, 'h'));
  ASSERT_NE(docs.get(huge), nullptr) << "the newest stays, whatever its size";
  EXPECT_EQ(docs.get(last), nullptr);
  // Once "huge" is no longer the newest it loses its exemption, though only two documents are
  // held.
  const auto next = docs.put("small");
  EXPECT_EQ(docs.get(huge), nullptr);
  EXPECT_NE(docs.get(next), nullptr);
}

TEST(FrameDocuments, OnlyItsOwnAddressesNameADocument) {
  FrameDocuments docs;
  const auto path = docs.put("doc");
  const auto id = std::string(frame_document_id(path));
  // Near misses of a live address: the 32-character id made 33 and 31 long, a doubled slash, a
  // missing one. The path with ".." would lead to the document if it were normalised, so paths
  // must be matched as written.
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
  // In a kept answer the bytes are the new address; in a serve answer they are the document.
  const std::string a = *kept.bytes;
  ASSERT_NE(docs.get(a), nullptr);
  struct Case {
    const char* method;
    std::string path;
    bool from_page;
    Kind kind;
  };
  // All rows share one store, and the only DELETE here is refused, so the document outlives the
  // loop. HEAD from a frame is refused, not unsupported: who asks is settled before the method is.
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
      // Every request carries "<p>b</p>" as its body, so this also shows that none of them
      // replaced the document.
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
    // The loop ends only because a piece is never empty before the end; the offsets run 0, PIECE,
    // 2 * PIECE, and the last leaves 5 bytes.
    at += piece.size;
  }
  const std::vector<std::pair<std::size_t, unsigned>> expected{{PIECE, 0}, {PIECE, PIECE_GAP_MS}, {5, PIECE_GAP_MS}};
  EXPECT_EQ(pieces, expected);
  EXPECT_EQ(frame_piece(0, 10).size, 10u);
  EXPECT_EQ(frame_piece(0, 10).wait_ms, 0u);
  EXPECT_EQ(frame_piece(10, 10).size, 0u);
}

// The window's page hands a document over in pieces, one after another: they join to the document,
// bytes as they came, and a piece out of turn ends the document begun instead of joining another.
TEST(FrameDocuments, PutInPieces) {
  FrameDocuments docs;
  struct Piece {
    std::string text;
    std::size_t index, count;
    const char* refusal;  // nullptr: taken
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::optional<std::string> document;  // what the last taken piece put
  };
  // The length is given because a plain C string would end at the NUL and hold just "a".
  const std::string nul("a\0b", 3);
  const auto none = std::nullopt;
  // The cases run in order on one store. "none begun" relies on the refusal before it having ended
  // that document.
  const Case cases[] = {
      {"one piece", {{"<p>one</p>", 0, 1, nullptr}}, "<p>one</p>"},
      {"three", {{"<p>議事", 0, 3, nullptr}, {"録 \xF0\x9F\x93\xA8", 1, 3, nullptr}, {"</p>", 2, 3, nullptr}},
       "<p>議事録 \xF0\x9F\x93\xA8</p>"},
      {"a NUL inside", {{nul, 0, 2, nullptr}, {nul, 1, 2, nullptr}}, nul + nul},
      {"a first piece again begins afresh",
       {{"stale", 0, 2, nullptr}, {"new ", 0, 2, nullptr}, {"one", 1, 2, nullptr}}, "new one"},
      {"a piece skipped", {{"a", 0, 3, nullptr}, {"c", 2, 3, "a piece of the frame document came out of turn"}},
       none},
      {"a piece after the end",
       {{"a", 0, 1, nullptr}, {"b", 1, 1, "a piece of the frame document came out of turn"}}, "a"},
      {"another count midway",
       {{"a", 0, 3, nullptr}, {"b", 1, 2, "a piece of the frame document came out of turn"}}, none},
      {"none begun", {{"b", 1, 2, "a piece of the frame document came out of turn"}}, none},
      {"no pieces", {{"", 0, 0, "a piece of the frame document came out of turn"}}, none},
  };
  for (const auto& c : cases) {
    std::string put;
    for (const auto& p : c.pieces) {
      auto kept = docs.put_piece(p.text, p.index, p.count);
      if (p.refusal) {
        ASSERT_FALSE(kept) << c.name;
        EXPECT_EQ(kept.error(), p.refusal) << c.name;
        continue;
      }
      ASSERT_TRUE(kept) << c.name << ": " << kept.error();
      // With a count of 3, pieces 0 and 1 answer an empty string and piece 2 the address.
      EXPECT_EQ(kept->empty(), p.index + 1 < p.count) << c.name << ": only the last piece answers an address";
      if (!kept->empty()) put = *kept;
    }
    if (c.document) {
      ASSERT_FALSE(put.empty()) << c.name;
      // In "a piece after the end" this address came from the first piece: the later refusal
      // leaves a finished document in place.
      EXPECT_EQ(*docs.get(put), *c.document) << c.name;
    } else {
      EXPECT_TRUE(put.empty()) << c.name;
    }
  }
  // A piece refused ends its document: what follows it is not joined to what came before.
  ASSERT_TRUE(docs.put_piece("x", 0, 3));
  ASSERT_FALSE(docs.put_piece("z", 2, 3));
  // Piece 1 would have been in turn after "x", so only the refusal of "z" can explain this one.
  EXPECT_FALSE(docs.put_piece("y", 1, 3)) << "the document was ended";
}
