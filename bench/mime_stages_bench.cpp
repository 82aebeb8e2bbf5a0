// The processing stages of get_message on one message's bytes, without the network: the MIME parse
// (as get_message makes it, the text left for later), the HTML-to-text step, the answer's JSON, and the
// cache row written first (into a new file, and into a file that holds other rows) and again. Memory is
// handed back as the app does it, so every big buffer is a fresh mapping as it is there. Reads the
// message from a file (bench/big_message.py write html FILE); prints "name value" lines, medians over
// ITERATIONS.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "mail/mime/mime.h"
#include "model/records_json.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brindlex;
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_mime_stages MESSAGE_FILE ITERATIONS [WORK_DIR]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int iterations = std::stoi(argv[2]);
  std::filesystem::path dir = argc > 3 ? argv[3] : std::filesystem::temp_directory_path() / "bx-mime-stages";
  std::filesystem::create_directories(dir);
  std::filesystem::path db = dir / "cache.sqlite";
  // As the app's big-message fetches set it (src/mail/imap/message_fetch.cpp).
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  std::filesystem::path grown = dir / "grown.sqlite";
  std::vector<double> parse, to_text, body, json, first_put, grow_put, again_put;
  for (int i = 0; i < iterations + 1; ++i) {
    std::filesystem::remove(db);
    auto t0 = Clock::now();
    auto parsed = mime_parse_message(bytes, AttachmentData::none(), TextFromHtml::Later);
    double p = ms_since(t0);
    if (!parsed) return 1;
    t0 = Clock::now();
    std::string text = parsed->html ? html_to_text(*parsed->html) : std::string();
    double t = ms_since(t0);
    t0 = Clock::now();
    MessageBody b = message_body_from_parsed(1, std::move(*parsed));
    b.text = std::move(text);
    double m = ms_since(t0);
    t0 = Clock::now();
    std::string answer = message_body_to_json_bytes(std::move(b));
    double j = ms_since(t0);
    t0 = Clock::now();
    (void)cache_put_body_json(db, "a", "INBOX", 1, answer);
    double f = ms_since(t0);
    t0 = Clock::now();
    (void)cache_put_body_json(db, "a", "INBOX", 1, answer);
    double g = ms_since(t0);
    std::filesystem::remove(grown);
    (void)cache_put_body_json(grown, "a", "INBOX", 2, "{}");
    t0 = Clock::now();
    (void)cache_put_body_json(grown, "a", "INBOX", 1, answer);
    double w = ms_since(t0);
    malloc_trim(0);
    if (i == 0) continue;
    parse.push_back(p), to_text.push_back(t), body.push_back(m), json.push_back(j), first_put.push_back(f),
        grow_put.push_back(w), again_put.push_back(g);
  }
  std::printf("message_bytes %zu\n", bytes.size());
  std::printf("mime_parse_ms %.2f\n", median(parse));
  std::printf("html_to_text_ms %.2f\n", median(to_text));
  std::printf("body_from_parsed_ms %.2f\n", median(body));
  std::printf("answer_json_ms %.2f\n", median(json));
  std::printf("cache_first_write_ms %.2f\n", median(first_put));
  std::printf("cache_write_growing_file_ms %.2f\n", median(grow_put));
  std::printf("cache_same_again_ms %.2f\n", median(again_put));
}
