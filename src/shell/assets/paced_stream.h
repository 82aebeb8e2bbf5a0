#pragma once
// A stream of a frame document in its pieces (frame_documents.h): each piece after the first is
// readable a gap after the one before.
#include <memory>
#include <string>

#include <gio/gio.h>

namespace brindlex::shell {

// A new stream (transfer full) of `bytes`, which it keeps until it is freed.
GInputStream* paced_stream_new(std::shared_ptr<const std::string> bytes);

}  // namespace brindlex::shell
