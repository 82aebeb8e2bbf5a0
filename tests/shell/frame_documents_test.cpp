#include "shell/page/frame_documents.h"

#include <set>
#include <string>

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
