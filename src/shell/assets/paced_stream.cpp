/*
 * Implements a GInputStream that hands out a string in pieces with pauses between them.
 * frame_piece decides the size of each piece and the wait before it; start_piece records the piece
 * and take copies from it. An asynchronous read sits out the wait on a timer of the main loop,
 * while a synchronous read ignores it. Offset and remaining piece are the only reading state, and
 * both advance only in take.
 */
#include "shell/assets/paced_stream.h"

#include <algorithm>
#include <cstring>

#include "shell/page/frame_documents.h"

namespace brindlex::shell {

namespace {

// GObject allocates this as raw memory and runs no C++ constructors, so the shared_ptr is held
// through a pointer that paced_stream_new sets and finalize deletes. The parent has to stay the
// first member for the casts to hold.
struct PacedStream {
  GInputStream parent;
  std::shared_ptr<const std::string>* bytes;
  std::size_t offset;
  std::size_t piece_left;  // what is left of the piece being read; 0: the next one starts at offset
};

struct PacedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(PacedStream, paced_stream, G_TYPE_INPUT_STREAM)

PacedStream* paced(gpointer p) { return G_TYPE_CHECK_INSTANCE_CAST(p, paced_stream_get_type(), PacedStream); }

// Starts the next piece once the one before is read whole; the wait before it.
unsigned start_piece(PacedStream* self) {
  const std::size_t total = (*self->bytes)->size();
  // Calling this again is harmless: while a piece has bytes left it returns 0, so the call inside
  // take does not start another piece or a second wait.
  if (self->piece_left > 0 || self->offset >= total) return 0;
  const FramePiece piece = frame_piece(self->offset, total);
  self->piece_left = piece.size;
  return piece.wait_ms;
}

// Copies what the piece being read still has, up to `count`.
gssize take(PacedStream* self, void* buffer, gsize count) {
  start_piece(self);
  const std::string& bytes = **self->bytes;
  // A read never crosses into the next piece: with 1000 bytes left, reads of 600 return 600 and
  // then 400. At the end of the string n is 0, which readers take as the end of the stream.
  const std::size_t n = std::min(static_cast<std::size_t>(count), self->piece_left);
  std::memcpy(buffer, bytes.data() + self->offset, n);
  self->offset += n;
  self->piece_left -= n;
  return static_cast<gssize>(n);
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return take(paced(stream), buffer, count);
}

struct PendingRead {
  GTask* task;
  void* buffer;
  gsize count;
};

void read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer data) {
  PacedStream* self = paced(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  // A read that starts a piece other than the first waits for the gap.
  const unsigned wait_ms = start_piece(self);
  if (wait_ms == 0) {
    g_task_return_int(task, take(self, buffer, count));
    g_object_unref(task);
    return;
  }
  // The caller's buffer must stay valid until the task returns, as it is filled only when the gap
  // is over.
  GSource* gap = g_timeout_source_new(wait_ms);
  g_source_set_callback(
      gap,
      [](gpointer p) -> gboolean {
        auto* read = static_cast<PendingRead*>(p);
        // A cancel during the gap is noticed when the timer fires. No bytes are taken then, so the
        // offset stays where it was.
        if (!g_task_return_error_if_cancelled(read->task)) {
          g_task_return_int(read->task, take(paced(g_task_get_source_object(read->task)), read->buffer, read->count));
        }
        return G_SOURCE_REMOVE;
      },
      new PendingRead{task, buffer, count},
      [](gpointer p) {
        auto* read = static_cast<PendingRead*>(p);
        // Runs when the source is destroyed, fired or not. Until then the task's reference keeps
        // the stream alive.
        g_object_unref(read->task);
        delete read;
      });
  // The timer belongs to the context of the calling thread, where the task's callback is expected
  // too. The context keeps its own reference, so ours is dropped next.
  g_source_attach(gap, g_main_context_get_thread_default());
  g_source_unref(gap);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void finalize(GObject* object) {
  delete paced(object)->bytes;
  G_OBJECT_CLASS(paced_stream_parent_class)->finalize(object);
}

void paced_stream_class_init(PacedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = read_fn;
  input->read_async = read_async;
  input->read_finish = read_finish;
}

void paced_stream_init(PacedStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
  self->piece_left = 0;
}

}  // namespace

GInputStream* paced_stream_new(std::shared_ptr<const std::string> bytes) {
  auto* stream = paced(g_object_new(paced_stream_get_type(), nullptr));
  // Set before the stream is handed out, because every read dereferences it.
  stream->bytes = new std::shared_ptr<const std::string>(std::move(bytes));
  return G_INPUT_STREAM(stream);
}

}  // namespace brindlex::shell
