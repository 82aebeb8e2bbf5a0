#include "shell/page/frame_images.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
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
  ASSERT_EQ(first.size(), FrameImages::MAX_PER_HOST);
  EXPECT_EQ(first.front().url, "https://x.test/19.png");
  EXPECT_EQ(first.back().url, "https://x.test/14.png");
  EXPECT_TRUE(images.next().empty()) << "no room until one ends";
  images.finished(first[2].ticket);
  EXPECT_EQ(started(images.next()), std::vector<std::string>{"https://x.test/13.png"});
  EXPECT_EQ(images.loading(), FrameImages::MAX_PER_HOST);
  for (const auto& load : first) images.finished(load.ticket);
  images.finished(first[2].ticket);  // twice: nothing more
  EXPECT_EQ(images.next().size(), 5u);
  EXPECT_EQ(images.loading(), FrameImages::MAX_PER_HOST);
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
            (std::vector<std::string>{"https://new.test/1.png", "https://new.test/0.png", "https://old.test/6.png",
                                      "https://old.test/7.png", "https://old.test/8.png"}));
}

// A sender holds a silent host's places, then lists a local address and one image of its own after
// it: neither waits for the silent host, so nothing tells how long a local fetch took.
TEST(FrameImages, OneSlowHostHoldsOnlyItsOwnPlaces) {
  FrameImages images;
  std::string list = urls(FrameImages::MAX_PER_HOST + 3, "silent.test");
  list += "http://127.0.0.5:8080/probe\nhttps://sender.test/canary.png\nHTTPS://user@SILENT.test/x.png\n";
  const auto path = images.put(list).path;
  for (std::size_t i = 0; i < FrameImages::MAX_PER_HOST + 6; ++i) images.ask(path + "/" + std::to_string(i));
  const auto loads = started(images.next());
  ASSERT_EQ(loads.size(), FrameImages::MAX_PER_HOST + 2);
  EXPECT_EQ(loads[FrameImages::MAX_PER_HOST], "http://127.0.0.5:8080/probe");
  EXPECT_EQ(loads[FrameImages::MAX_PER_HOST + 1], "https://sender.test/canary.png");
  EXPECT_TRUE(images.next().empty()) << "the silent host's other images wait for its own places";
}

TEST(FrameImages, AtMostSoManyLoadAtOnceInAll) {
  FrameImages images;
  std::string list;
  for (int host = 0; host < 6; ++host) list += urls(FrameImages::MAX_PER_HOST, "h" + std::to_string(host) + ".test");
  const auto path = images.put(list).path;
  std::vector<FrameImages::Ticket> tickets;
  for (std::size_t i = 0; i < 6 * FrameImages::MAX_PER_HOST; ++i) tickets.push_back(*images.ask(path + "/" + std::to_string(i)));
  const auto loads = images.next();
  ASSERT_EQ(loads.size(), FrameImages::MAX_LOADING);
  // In the order asked: the first hosts' images all, the last ones' none yet.
  EXPECT_EQ(loads.back().url, "https://h3.test/5.png");
  images.finished(loads.front().ticket);
  EXPECT_EQ(started(images.next()), std::vector<std::string>{"https://h4.test/0.png"});
  const auto ended = images.drop(path);
  EXPECT_EQ(ended.loading.size(), FrameImages::MAX_LOADING);
  EXPECT_EQ(images.loading(), 0u);
  const auto again = images.put(urls(FrameImages::MAX_PER_HOST + 1, "h0.test")).path;
  for (std::size_t i = 0; i <= FrameImages::MAX_PER_HOST; ++i) images.ask(again + "/" + std::to_string(i));
  EXPECT_EQ(images.next().size(), FrameImages::MAX_PER_HOST) << "a dropped list's places are all free again";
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

// The headers of the last request the server got.
std::map<std::string, std::string> last_headers;

void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer) {
  const std::string p = path;
  last_headers.clear();
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char* value, gpointer) {
        std::string key = name;
        std::ranges::transform(key, key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        last_headers[key] = value;
      },
      nullptr);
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
  } else if (p == "/trickle") {
    // One byte of a PNG at a time, each a while after the one before, never ending.
    soup_server_message_set_status(msg, 200, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "image/png", nullptr);
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, PNG, 1);
    // The fetch gives up before the end: a byte due after that is not sent.
    g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                       g_object_set_data(G_OBJECT(m), "finished", GINT_TO_POINTER(1));
                     }),
                     nullptr);
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                       soup_server_message_pause(m);
                       g_timeout_add(300, [](gpointer data) {
                         auto* held = SOUP_SERVER_MESSAGE(data);
                         if (!g_object_get_data(G_OBJECT(held), "finished")) {
                           soup_message_body_append(soup_server_message_get_response_body(held), SOUP_MEMORY_STATIC, PNG, 1);
                           soup_server_message_unpause(held);
                         }
                         g_object_unref(held);
                         return G_SOURCE_REMOVE;
                       }, g_object_ref(m));
                     }),
                     nullptr);
  } else if (p == "/to") {
    // A redirect to the address the query holds, with the status it names.
    const char* to = query ? static_cast<const char*>(g_hash_table_lookup(query, "u")) : nullptr;
    const char* code = query ? static_cast<const char*>(g_hash_table_lookup(query, "s")) : nullptr;
    soup_server_message_set_status(msg, code ? std::atoi(code) : 302, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Location", to ? to : "/img");
  } else if (p.starts_with("/hops/")) {
    const int left = std::atoi(p.c_str() + 6);
    soup_server_message_set_status(msg, 302, nullptr);
    const std::string next = left > 0 ? "/hops/" + std::to_string(left - 1) : "/img";
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Location", next.c_str());
  } else if (p.starts_with("/typed/")) {
    // The bytes of a kind, called whatever the query's type says (no Content-Type without one).
    static const std::map<std::string, std::string> KINDS = {
        {"png", std::string(PNG, sizeof PNG - 1)},
        {"jpeg", "\xff\xd8\xff\xe0\x00\x10JFIF"},
        {"gif", "GIF89a\x01\x00\x01\x00"},
        {"webp", std::string("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0", 20)},
        {"bmp", "BM\x3a\x00\x00\x00"},
        {"ico", std::string("\0\0\1\0\1\0\x10\x10", 8)},
        {"avif", std::string("\0\0\0\x1c" "ftypmif1\0\0\0\0mif1avifmiaf", 28)},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>"},
        {"html", "<!DOCTYPE html><html><body><img src=x onerror=alert(1)></body></html>"},
    };
    const auto kind = KINDS.find(p.substr(7));
    const char* type = query ? static_cast<const char*>(g_hash_table_lookup(query, "type")) : nullptr;
    soup_server_message_set_status(msg, kind == KINDS.end() ? 404 : 200, nullptr);
    if (kind != KINDS.end()) {
      if (type) soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Type", type);
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, kind->second.data(),
                               kind->second.size());
    }
  } else if (p == "/cookie") {
    soup_server_message_set_status(msg, 200, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Set-Cookie", "track=1; Path=/");
    soup_server_message_set_response(msg, "image/png", SOUP_MEMORY_STATIC, PNG, sizeof PNG - 1);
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
    return fetch_with(fetch_, path, cancel_after_ms);
  }
  brindlex::Result<brindlex::shell::FetchedImage> fetch_with(ImageFetch& with, const std::string& path,
                                                             int cancel_after_ms = -1) {
    std::optional<brindlex::Result<brindlex::shell::FetchedImage>> got;
    GCancellable* cancel = g_cancellable_new();
    with.fetch(path.starts_with("/") ? base_ + path : path, cancel, [&](auto image) { got = std::move(image); });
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

// Held places of one host do not hold another's image: with six fetches of a silent host open, an
// image of another host (another name of the same server here) comes at once.
TEST_F(ImageFetchTest, ASilentHostDelaysNoOtherHost) {
  std::vector<GCancellable*> held;
  int ended = 0;
  for (int i = 0; i < ImageFetch::MAX_PER_HOST; ++i) {
    held.push_back(g_cancellable_new());
    fetch_.fetch(base_ + "/never", held.back(), [&](auto) { ++ended; });
  }
  std::string other = base_;
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  const auto start = std::chrono::steady_clock::now();
  std::optional<brindlex::Result<brindlex::shell::FetchedImage>> got;
  fetch_.fetch(other + "/img", nullptr, [&](auto image) { got = std::move(image); });
  while (!got && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(got) << "the other host's image waited for the silent one";
  EXPECT_TRUE(*got) << got->error();
  EXPECT_EQ(ended, 0) << "the silent host's fetches are still open";
  for (auto* c : held) g_cancellable_cancel(c);
  while (ended < ImageFetch::MAX_PER_HOST) g_main_context_iteration(nullptr, TRUE);
  for (auto* c : held) g_object_unref(c);
}

// A trickle of one byte now and then holds its place no longer than the whole answer may take.
TEST_F(ImageFetchTest, AnAnswerMustBeWholeInTime) {
  ImageFetch quick(2);
  const auto start = std::chrono::steady_clock::now();
  const auto image = fetch_with(quick, "/trickle");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "the image did not come in time");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

// Each step of a redirect meets the rules of the first address, and there are only so many steps.
TEST_F(ImageFetchTest, EveryRedirectIsCheckedAsTheFirstAddress) {
  const auto to = [](const std::string& url, int status = 302) {
    char* escaped = g_uri_escape_string(url.c_str(), nullptr, FALSE);
    std::string path = "/to?s=" + std::to_string(status) + "&u=" + escaped;
    g_free(escaped);
    return path;
  };
  struct Case {
    std::string path;
    const char* error;  // nullptr: the image comes
  };
  const std::vector<Case> cases = {
      {to("http://127.0.0.5:25/x", 302), "not a port for images"},
      {to("http://127.0.0.5:25/x", 307), "not a port for images"},
      {to("http://127.0.0.1:143/x", 301), "not a port for images"},
      {to("file:///etc/passwd"), "not an address for images"},
      {to("data:image/png;base64,iVBORw0KGgo="), "not an address for images"},
      {to("brindlex://localhost/index.html"), "not an address for images"},
      {to("https://x.test/" + std::string(8200, 'a')), "not an address for images"},
      {to("/img", 307), nullptr},
      {to("/img", 308), nullptr},
      {"/hops/" + std::to_string(ImageFetch::MAX_REDIRECTS - 1), nullptr},
      {"/hops/" + std::to_string(ImageFetch::MAX_REDIRECTS), "too many redirects"},
  };
  for (const auto& c : cases) {
    const auto image = fetch(c.path);
    if (c.error) {
      ASSERT_FALSE(image) << c.path;
      EXPECT_EQ(image.error(), c.error) << c.path;
    } else {
      EXPECT_TRUE(image) << c.path << ": " << image.error();
    }
  }
}

// An image is shown by what its bytes are, as the web view does, and served with the type they show;
// a page is never, whatever it is called.
TEST_F(ImageFetchTest, ImagesAreToldByTheirBytes) {
  struct Case {
    const char* path;
    const char* type;  // nullptr: refused
  };
  const Case cases[] = {
      {"/typed/png?type=application/octet-stream", "image/png"},
      {"/typed/png?type=text/plain", "image/png"},
      {"/typed/png", "image/png"},
      {"/typed/png?type=text/html", "image/png"},
      {"/typed/jpeg?type=image/png", "image/jpeg"},
      {"/typed/gif?type=application/octet-stream", "image/gif"},
      {"/typed/webp", "image/webp"},
      {"/typed/bmp?type=image/x-ms-bmp", "image/bmp"},
      {"/typed/ico?type=image/vnd.microsoft.icon", "image/x-icon"},
      {"/typed/avif?type=application/octet-stream", "image/avif"},
      {"/typed/svg?type=image/svg%2Bxml", "image/svg+xml"},
      {"/typed/svg?type=text/xml", nullptr},
      {"/typed/svg", nullptr},
      {"/typed/html?type=image/png", nullptr},
      {"/typed/html?type=text/html", nullptr},
  };
  for (const auto& c : cases) {
    const auto image = fetch(c.path);
    if (c.type) {
      ASSERT_TRUE(image) << c.path << ": " << image.error();
      EXPECT_EQ(image->content_type, c.type) << c.path;
    } else {
      EXPECT_FALSE(image) << c.path;
    }
  }
}

// The sender sees what a browser showing its image would send: the web view's own User-Agent, an
// image Accept, and never a cookie.
TEST_F(ImageFetchTest, TheRequestLooksLikeTheWebViews) {
  const std::string agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";
  fetch_.set_user_agent(agent);
  ASSERT_TRUE(fetch("/cookie"));
  ASSERT_TRUE(fetch("/img"));
  EXPECT_EQ(last_headers["user-agent"], agent);
  EXPECT_EQ(last_headers["accept"], ImageFetch::ACCEPT);
  EXPECT_FALSE(last_headers.contains("cookie")) << last_headers["cookie"];
  EXPECT_FALSE(last_headers.contains("accept-language"));
}
