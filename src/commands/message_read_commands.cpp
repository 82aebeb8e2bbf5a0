// Reading one message (imap_get_message, with the cache as fallback) and saving it (imap_fetch_raw) or
// one attachment (imap_fetch_attachment) into Downloads.
#include <utility>  // before asio

#include <string>

#include "cache/cache.h"
#include "commands/command.h"
#include "commands/common_args.h"
#include "commands/downloads.h"
#include "mail/imap/imap.h"
#include "model/json_writer.h"
#include "model/records_json.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

// Fetches a message, its raw text or one attachment from the server on the blocking pool, then
// answers with JSON. Reading stores the fetched body in the cache and uses that copy when a later
// fetch fails. The two save commands have no such fallback: they fetch first, then need the app
// handle to write into Downloads, and answer the quoted string that save_to_downloads returns.
asio::awaitable<Answer> get_message(CommandCall& c, MessageArgs& a) {
  auto path = cache_path_of(c);
  if (!path) co_return fail(path.error());
  Result<std::string> fetched =
      co_await on_blocking_pool([&] { return imap_get_message_json(a.account, a.folder, a.uid); });
  if (fetched) {
    // Written once: the cache row and the answer are the same text.
    (void)cache_put_body_json(*path, a.account.id, a.folder, a.uid, *fetched);
    // The text is already JSON, so it is moved out as the answer without another conversion; the
    // cache write above must come before this move.
    co_return std::move(*fetched);
  }
  // Reached just after a failed fetch. A cached body is converted to JSON here, and without one
  // the original fetch error is answered.
  if (auto cached = cache_get_body(*path, a.account.id, a.folder, a.uid))
    co_return message_body_to_json_bytes(std::move(*cached));
  co_return fail(std::move(fetched.error()));
}

constexpr auto EML_ARGS = message_and_args<std::string>("subject");

asio::awaitable<Answer> save_eml(CommandCall& c, MessageAnd<std::string>& a) {
  Result<std::string> raw = co_await on_blocking_pool([&] { return imap_fetch_raw(a.account, a.folder, a.uid); });
  if (!raw) co_return fail(std::move(raw.error()));
  // Checked after the fetch, so a missing app handle is reported just when the message itself
  // could be read.
  if (!c.app) co_return fail(std::string(DOWNLOAD_DIR_ERROR) + NO_APP_HANDLE);
  const std::string& subject = a.extra;
  // A blank subject would leave a name of nothing but the extension, so the uid stands in: uid 42
  // gives "mail-42.eml", while subject "Report" gives "Report.eml".
  std::string name = is_blank(subject) ? "mail-" + std::to_string(a.uid) + ".eml" : subject + ".eml";
  auto saved = save_to_downloads(*c.app, name, *raw, "file");
  if (!saved) co_return fail(std::move(saved.error()));
  co_return json_quote(*saved);
}

constexpr auto ATTACHMENT_ARGS = message_and_args<uint64_t>("index");

asio::awaitable<Answer> save_attachment(CommandCall& c, MessageAnd<uint64_t>& a) {
  using NamedBytes = std::pair<std::string, std::string>;
  // The pair holds the attachment's name first and its bytes second, the order in which
  // save_to_downloads receives them below.
  Result<NamedBytes> fetched = co_await on_blocking_pool(
      [&] { return imap_fetch_attachment(a.account, a.folder, a.uid, static_cast<std::size_t>(a.extra)); });
  if (!fetched) co_return fail(std::move(fetched.error()));
  if (!c.app) co_return fail(std::string(DOWNLOAD_DIR_ERROR) + NO_APP_HANDLE);
  // The transfer-decoded bytes as they are: a text attachment keeps its own charset.
  auto saved = save_to_downloads(*c.app, fetched->first, fetched->second, "attachment");
  if (!saved) co_return fail(std::move(saved.error()));
  // An answer has to be JSON, so the bare string is quoted and escaped.
  co_return json_quote(*saved);
}

}  // namespace

void register_message_read_commands(CommandTable& t) {
  t.async<MessageArgs>("get_message", MESSAGE_ARGS, get_message);
  t.async<MessageAnd<std::string>>("save_eml", EML_ARGS, save_eml);
  t.async<MessageAnd<uint64_t>>("save_attachment", ATTACHMENT_ARGS, save_attachment);
}

}  // namespace brindlex
