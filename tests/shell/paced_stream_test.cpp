/*
 * Reads documents through paced_stream_new on a GLib main loop and checks both the bytes and their
 * timing. Reader keeps one read under way at a time; each completion records its size and time and
 * starts the next, until the end of the stream or an error stops the loop. The long test then adds
 * the recorded reads up into pieces of PIECE bytes and measures the pauses between them.
 */
#include "shell/assets/paced_stream.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/page/frame_documents.h"

using namespace brindlex::shell;

namespace {

struct Read {
  std::size_t size;
  std::chrono::steady_clock::time_point at;
};

// Reads the whole stream as a web view does: asynchronous reads of `count` bytes, one after another.
struct Reader {
  Reader(GInputStream* s, std::size_t n) : stream(s), count(n) {}
  GInputStream* stream;
  std::size_t count;
  std::string got;
  std::vector<Read> reads;
  std::vector<char> buffer;
  // run() releases the loop at its end, so a Reader serves for one run only.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

  // The buffer is a member because the read is still filling it after this function returns; the
  // callback copies the bytes out before the next read reuses it.
  void next() {
    buffer.resize(count);
    g_input_stream_read_async(
        stream, buffer.data(), count, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer self_ptr) {
          auto* self = static_cast<Reader*>(self_ptr);
          const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
          // Zero is the end of the stream, negative an error; either ends the run, and an error
          // shows as missing bytes.
          if (n <= 0) return g_main_loop_quit(self->loop);
          self->got.append(self->buffer.data(), static_cast<std::size_t>(n));
          self->reads.push_back({static_cast<std::size_t>(n), std::chrono::steady_clock::now()});
          self->next();
        },
        this);
  }
  void run() {
    next();
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  }
};

std::string document(std::size_t size) {
  std::string s(size, ' ');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace

// Every byte arrives once and in order, in its pieces, each but the first a gap after the one
// before; a read never runs into the next piece.
TEST(PacedStream, GivesTheDocumentInItsPieces) {
  for (const std::size_t count : {std::size_t{8192}, std::size_t{1} << 20}) {
    const std::string doc = document(5 * PIECE + 12345);
    GInputStream* stream = paced_stream_new(std::make_shared<const std::string>(doc));
    Reader reader(stream, count);
    reader.run();
    g_object_unref(stream);
    ASSERT_EQ(reader.got, doc) << count;

    std::vector<std::size_t> pieces;
    std::size_t in_piece = 0;
    for (std::size_t i = 0; i < reader.reads.size(); ++i) {
      in_piece += reader.reads[i].size;
      ASSERT_LE(in_piece, PIECE) << "read " << i << " ran into the next piece";
      if (in_piece == PIECE || i + 1 == reader.reads.size()) {
        pieces.push_back(in_piece);
        if (i + 1 < reader.reads.size()) {
          const auto gap = reader.reads[i + 1].at - reader.reads[i].at;
          // Only a lower bound, so a slow machine cannot fail it.
          EXPECT_GE(gap, std::chrono::milliseconds(PIECE_GAP_MS - 1)) << "piece " << pieces.size();
        }
        in_piece = 0;
      }
    }
    const std::vector<std::size_t> want = {PIECE, PIECE, PIECE, PIECE, PIECE, 12345};
    EXPECT_EQ(pieces, want) << count;
  }
}

TEST(PacedStream, AShortDocumentComesAtOnce) {
  GInputStream* stream = paced_stream_new(std::make_shared<const std::string>("<p>short</p>"));
  Reader reader(stream, 8192);
  reader.run();
  g_object_unref(stream);
  EXPECT_EQ(reader.got, "<p>short</p>");
  EXPECT_EQ(reader.reads.size(), 1u);
}
