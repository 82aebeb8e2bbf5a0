#include "shell/page/frame_images.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/assets/image_fetch.h"

using brindlex::shell::fetchable_image_url;
using brindlex::shell::frame_image_path;
using brindlex::shell::FrameImages;
using brindlex::shell::ImageFetch;

namespace {

std::string urls(int n, const std::string& host = "x.test") {
  std::string list;
  for (int i = 0; i < n; ++i) list += "https://" + host + "/" + std::to_string(i) + ".png\n";
  return list;
}

std::vector<std::string> started(const std::vector<FrameImages::Load>& loads) {
  std::vector<std::string> out;
  for (const auto& l : loads) out.push_back(l.url);
  return out;
}

}  // namespace

// The frame asks for thousands at once; the shell fetches a few, the earliest asked first, and the
// place of each one that ends goes to the next.
TEST(FrameImages, AFewLoadAtATimeInTheOrderAsked) {
  FrameImages images;
  const auto list = images.put(urls(20)).path;
  std::vector<FrameImages::Ticket> tickets;
  for (int i = 19; i >= 0; --i) tickets.push_back(*images.ask(list + "/" + std::to_string(i)));
  const auto first = images.next();
  ASSERT_EQ(first.size(), FrameImages::MAX_LOADING);
  EXPECT_EQ(first.front().url, "https://x.test/19.png");
  EXPECT_EQ(first.back().url, "https://x.test/14.png");
  EXPECT_TRUE(images.next().empty()) << "no room until one ends";
  images.finished(first[2].ticket);
  EXPECT_EQ(started(images.next()), std::vector<std::string>{"https://x.test/13.png"});
  EXPECT_EQ(images.loading(), FrameImages::MAX_LOADING);
  for (const auto& load : first) images.finished(load.ticket);
  images.finished(first[2].ticket);  // twice: nothing more
  EXPECT_EQ(images.next().size(), 5u);
  EXPECT_EQ(images.loading(), FrameImages::MAX_LOADING);
}

// The message opened last is the one being read: its images come before those of one left behind.
TEST(FrameImages, TheNewestListGoesFirst) {
  FrameImages images;
  const auto old_list = images.put(urls(10, "old.test")).path;
  for (int i = 0; i < 10; ++i) images.ask(old_list + "/" + std::to_string(i));
  const auto old_loads = images.next();
  const auto new_list = images.put(urls(2, "new.test")).path;
  images.ask(new_list + "/1");
  images.ask(new_list + "/0");
  images.finished(old_loads[0].ticket);
  images.finished(old_loads[1].ticket);
  images.finished(old_loads[2].ticket);
  EXPECT_EQ(started(images.next()),
            (std::vector<std::string>{"https://new.test/1.png", "https://new.test/0.png", "https://old.test/6.png"}));
}

// Scrolled to the middle of a long message: the images there come next, before the rest of the
// top; those that went out of the view again go back to their turn.
TEST(FrameImages, ImagesNearTheViewGoFirst) {
  FrameImages images;
  const auto list = images.put(urls(100)).path;
  const auto id = frame_image_path(list)->id;
  for (int i = 0; i < 100; ++i) images.ask(list + "/" + std::to_string(i));
  images.ask(list + "/50");  // one image twice in the message
  const auto top = images.next();
  const std::vector<std::size_t> middle = {50, 51, 52, 90, 91};
  const std::vector<std::size_t> gone = {90, 91};
  images.near_view(id, middle, {});
  images.near_view(id, {}, gone);
  images.near_view("0123456789abcdef0123456789abcdef", middle, {});  // no such list: nothing
  for (const auto& load : top) images.finished(load.ticket);
  EXPECT_EQ(started(images.next()),
            (std::vector<std::string>{"https://x.test/50.png", "https://x.test/50.png", "https://x.test/51.png",
                                      "https://x.test/52.png", "https://x.test/6.png", "https://x.test/7.png"}));
}

TEST(FrameImages, WhatTheFramesScriptSays) {
  const auto seen = brindlex::shell::parse_near_view(R"({"list":"ab","near":[3,1],"far":[]})");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->list, "ab");
  EXPECT_EQ(seen->near, (std::vector<std::size_t>{3, 1}));
  for (const auto* bad : {"", "[]", R"({"near":[],"far":[]})", R"({"list":"a","near":[-1],"far":[]})",
                          R"({"list":"a","near":[1.5],"far":[]})", R"({"list":"a","near":[]})", "{\"list\":"}) {
    EXPECT_FALSE(brindlex::shell::parse_near_view(bad)) << bad;
  }
}

// Leaving a message ends its asks: those that wait are answered at once, those that load are
// cancelled, their places free, and its images are gone.
TEST(FrameImages, ADropEndsWhatWaitsAndWhatLoads) {
  FrameImages images;
  const auto list = images.put(urls(10)).path;
  std::vector<FrameImages::Ticket> tickets;
  for (int i = 0; i < 10; ++i) tickets.push_back(*images.ask(list + "/" + std::to_string(i)));
  images.next();
  auto ended = images.drop(list);
  std::ranges::sort(ended.loading);
  EXPECT_EQ(ended.loading, std::vector<FrameImages::Ticket>(tickets.begin(), tickets.begin() + 6));
  EXPECT_EQ(ended.waiting, std::vector<FrameImages::Ticket>(tickets.begin() + 6, tickets.end()));
  EXPECT_EQ(images.loading(), 0u);
  EXPECT_FALSE(images.alive(tickets[0]));
  EXPECT_FALSE(images.ask(list + "/0"));
  EXPECT_TRUE(images.drop(list).loading.empty());
  images.finished(tickets[0]);  // a cancelled load ending later frees nothing twice
  const auto other = images.put(urls(1)).path;
  images.ask(other + "/0");
  EXPECT_EQ(images.next().size(), 1u);
  EXPECT_EQ(images.loading(), 1u);
}

TEST(FrameImages, ANewPageEndsEveryList) {
  FrameImages images;
  const auto a = images.put(urls(8)).path;
  const auto b = images.put(urls(1)).path;
  for (int i = 0; i < 8; ++i) images.ask(a + "/" + std::to_string(i));
  images.ask(b + "/0");
  images.next();
  const auto ended = images.drop_all();
  EXPECT_EQ(ended.loading.size() + ended.waiting.size(), 9u);
  EXPECT_EQ(images.loading(), 0u);
  EXPECT_FALSE(images.ask(b + "/0"));
}

TEST(FrameImages, TheOldestListsGoBeyondTheBound) {
  FrameImages images;
  const auto first = images.put(urls(3)).path;
  const auto ticket = *images.ask(first + "/0");
  for (std::size_t i = 1; i < FrameImages::MAX_LISTS; ++i) EXPECT_TRUE(images.put(urls(1)).ended.waiting.empty());
  const auto kept = images.put(urls(1));
  EXPECT_EQ(kept.ended.waiting, std::vector<FrameImages::Ticket>{ticket});
  EXPECT_FALSE(images.ask(first + "/1"));
  EXPECT_TRUE(images.ask(kept.path + "/0"));
}

// Only what the page listed, and of that only http and https addresses, is ever fetched.
TEST(FrameImages, OnlyListedWebAddressesAreAskedFor) {
  FrameImages images;
  const auto list =
      images.put("https://x.test/0\nfile:///etc/passwd\nhttp://\nHTTP://X.test/3\r\nhttps://x.test/a b\n\nftp://x.test/6").path;
  const std::vector<bool> asked = {true, false, false, true, false, false, false, false};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(images.ask(list + "/" + std::to_string(i)).has_value(), asked[i]) << i;
  }
  EXPECT_EQ(started(images.next()), (std::vector<std::string>{"https://x.test/0", "HTTP://X.test/3"}));
  for (const auto* path : {"/frame-images", "/frame-images/0/0", "/frame-images/x/0", "/frame-documents/0"}) {
    EXPECT_FALSE(images.ask(path)) << path;
  }
  EXPECT_FALSE(images.ask(list)) << "the list itself is no image";
  EXPECT_FALSE(images.ask(list + "/-1"));
  EXPECT_FALSE(images.ask(list + "/1x"));
  EXPECT_FALSE(images.ask(list + "/"));
  EXPECT_FALSE(fetchable_image_url("https://x.test/" + std::string(FrameImages::MAX_ADDRESS, 'a')));
  EXPECT_FALSE(fetchable_image_url("javascript:alert(1)"));
  EXPECT_TRUE(frame_image_path(list)->index == std::nullopt);
}

namespace {

constexpr char PNG[] = "\x89PNG\r\n\x1a\nfake";

void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  const std::string p = path;
  if (p == "/img") {
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "image/png", SOUP_MEMORY_STATIC, PNG, sizeof PNG - 1);
  } else if (p == "/page") {
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, "<script>1</script>", 18);
  } else if (p == "/big") {
    static const std::string big(ImageFetch::MAX_BYTES + 1, 'x');
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "image/png", SOUP_MEMORY_STATIC, big.data(), big.size());
  } else if (p == "/endless") {
    // No length, and chunk after chunk for as long as anyone reads.
    static const std::string chunk(1u << 20, 'x');
    soup_server_message_set_status(msg, 200, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "image/png", nullptr);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_append(body, SOUP_MEMORY_STATIC, chunk.data(), chunk.size());
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                       soup_message_body_append(soup_server_message_get_response_body(m), SOUP_MEMORY_STATIC,
                                                chunk.data(), chunk.size());
                     }),
                     nullptr);
  } else if (p == "/never") {
    soup_server_message_pause(msg);  // never answers
  } else {
    soup_server_message_set_status(msg, 404, nullptr);
  }
}

class ImageFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &serve, nullptr, nullptr);
    GError* error = nullptr;
    ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    base_ = g_uri_to_string(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (base_.ends_with('/')) base_.pop_back();
  }
  void TearDown() override { g_object_unref(server_); }

  // Fetches `path` and runs the main context until the answer comes; `cancel_after_ms` cancels it first.
  brindlex::Result<brindlex::shell::FetchedImage> fetch(const std::string& path, int cancel_after_ms = -1) {
    std::optional<brindlex::Result<brindlex::shell::FetchedImage>> got;
    GCancellable* cancel = g_cancellable_new();
    fetch_.fetch(base_ + path, cancel, [&](auto image) { got = std::move(image); });
    if (cancel_after_ms >= 0) {
      g_timeout_add(
          cancel_after_ms, [](gpointer c) { g_cancellable_cancel(G_CANCELLABLE(c)); return G_SOURCE_REMOVE; }, cancel);
    }
    while (!got) g_main_context_iteration(nullptr, TRUE);
    g_object_unref(cancel);
    return std::move(*got);
  }

  SoupServer* server_ = nullptr;
  std::string base_;
  ImageFetch fetch_;
};

}  // namespace

TEST_F(ImageFetchTest, AnImageComesWithItsType) {
  const auto image = fetch("/img");
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->content_type, "image/png");
  EXPECT_EQ(image->bytes, std::string(PNG, sizeof PNG - 1));
}

// Whatever else the server sends is no image for the frame: a page of the server's (which would
// otherwise be served under the window's own origin), a failure, and more than an image may hold.
TEST_F(ImageFetchTest, WhatIsNoImageIsRefused) {
  for (const auto* path : {"/page", "/missing", "/big", "/endless"}) EXPECT_FALSE(fetch(path)) << path;
  EXPECT_TRUE(fetch("/img")) << "the session goes on after a refusal";
}

// A message cannot make the shell speak HTTP to a mail server or another service of a known port.
TEST_F(ImageFetchTest, PortsOfOtherProtocolsAreNeverAsked) {
  for (const int port : {25, 143, 465, 587, 993, 6667}) EXPECT_TRUE(brindlex::shell::is_bad_port(port)) << port;
  for (const int port : {-1, 80, 443, 8080, 10079}) EXPECT_FALSE(brindlex::shell::is_bad_port(port)) << port;
  std::optional<brindlex::Result<brindlex::shell::FetchedImage>> got;
  fetch_.fetch("http://127.0.0.1:143/img", nullptr, [&](auto image) { got = std::move(image); });
  ASSERT_TRUE(got) << "refused before any connection";
  EXPECT_EQ(got->error(), "not a port for images");
}

TEST_F(ImageFetchTest, ACancelEndsALoadThatNeverAnswers) {
  const auto image = fetch("/never", 50);
  EXPECT_FALSE(image);
}
