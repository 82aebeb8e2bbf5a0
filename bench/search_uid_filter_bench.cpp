// A search that matches every message of a big folder: the client's CPU time for the UID SEARCH
// answer and the UID FETCH of all headers (limit = the message count), next to the list of the same
// headers (FETCH 1:N), against a scripted TLS server in this process. The server's own work runs on
// its thread and is not counted. The two figures differ by what the search adds: its UID filter.
//   ninja -C build bench_search_uid_filter && build/bench/bench_search_uid_filter [MESSAGES]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mail/imap/imap.h"
#include "imap/imap_fake.h"

using namespace brindlex;
using namespace brindlex::testing;

namespace {

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string fetch_row(uint32_t seq, uint32_t uid) {
  std::string h = "Subject: message " + std::to_string(uid) + "\r\nFrom: Sender <s@example.org>\r\n\r\n";
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (\\Seen) BODY[HEADER] {" +
         std::to_string(h.size()) + "}\r\n" + h + ")\r\n";
}

struct Figures {
  double cpu = 0, wall = 0;
};

// Logged in and INBOX selected with `exists` messages, then `middle`, then LOGOUT as `logout_tag`.
Script session(const std::string& exists, const Script& middle, int logout_tag) {
  return logged_in() + Script{{C, "a2 SELECT \"INBOX\""}, {S, "* " + exists + " EXISTS"}, {S, "a2 OK Select completed."}} +
         middle + logout(logout_tag);
}

template <class F>
Figures timed(F&& f) {
  double cpu0 = thread_cpu_seconds();
  auto wall0 = std::chrono::steady_clock::now();
  f();
  return {thread_cpu_seconds() - cpu0, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count()};
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 160000;
  std::string search = "* SEARCH";
  std::string set;
  std::string rows;
  for (uint32_t uid = 1; uid <= count; ++uid) search += " " + std::to_string(uid);
  for (uint32_t uid = count; uid >= 1; --uid) {
    if (!set.empty()) set.push_back(',');
    set += std::to_string(uid);
  }
  // The server answers in mailbox order, as servers do.
  for (uint32_t uid = 1; uid <= count; ++uid) rows += fetch_row(uid, uid);
  std::string n = std::to_string(count);

  Figures found, listed;
  std::size_t found_rows = 0, listed_rows = 0;
  std::string error;
  {
    FakeTlsServer server(session(n,
                                 {{C, "a3 UID SEARCH TEXT \"message\""},
                                  {S, search},
                                  {S, "a3 OK Search completed."},
                                  {C, "a4 UID FETCH " + set + " (UID FLAGS BODY.PEEK[HEADER])"},
                                  {S, rows + "a4 OK Fetch completed."}},
                                 5));
    found = timed([&] {
      auto r = imap_search(fake_account(server.port()), "INBOX", "message", count);
      if (r) found_rows = r->size(); else error = r.error();
    });
    // A slow client may miss the server's wait for LOGOUT, whose outcome the search ignores anyway.
    (void)server.finish();
  }
  {
    FakeTlsServer server(session(n,
                                 {{C, "a3 FETCH 1:" + n + " (UID FLAGS BODY.PEEK[HEADER])"},
                                  {S, rows + "a3 OK Fetch completed."}},
                                 4));
    listed = timed([&] {
      auto r = imap_list_messages(fake_account(server.port()), "INBOX", count);
      if (r) listed_rows = r->size(); else error = r.error();
    });
    (void)server.finish();
  }
  if (found_rows != count || listed_rows != count) {
    std::fprintf(stderr, "bench: %s (search %zu rows, list %zu rows)\n", error.c_str(), found_rows, listed_rows);
    return 1;
  }
  std::printf("%u messages, limit %u, client thread CPU (wall):\n", count, count);
  std::printf("  search (UID SEARCH + UID FETCH of every UID): %.2f s (%.2f s)\n", found.cpu, found.wall);
  std::printf("  list of the same headers (FETCH 1:%u):      %.2f s (%.2f s)\n", count, listed.cpu, listed.wall);
  return 0;
}
