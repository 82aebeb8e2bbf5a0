// Reading one message (imap_get_message, with the cache as fallback) and saving it (imap_fetch_raw) or
// one attachment (imap_fetch_attachment) into Downloads.
#include <utility>  // before asio

#include <string>

#include "cache/cache.h"
#include "commands/command.h"
#include "commands/message_args.h"
#include "commands/downloads.h"
#include "mail/imap/imap.h"
#include "model/json_writer.h"
#include "model/records_json.h"
#include "runtime/runtime.h"

namespace brindlex {

namespace {

asio::awaitable<Answer> get_message(CommandCall& c, MessageArgs& a) {
  auto path = cache_path_of(c);
  if (!path) co_return fail(path.error());
  Result<std::string> fetched =
      co_await on_blocking_pool([&] { return imap_get_message_json(a.account, a.folder, a.uid); });
  if (fetched) {
    // Written once: the cache row and the answer are the same text.
    (void)cache_put_body_json(*path, a.account.id, a.folder, a.uid, *fetched);
    co_return std::move(*fetched);
  }
  if (auto cached = cache_get_body(*path, a.account.id, a.folder, a.uid))
    co_return message_body_to_json_bytes(std::move(*cached));
  co_return fail(std::move(fetched.error()));
}

struct EmlArgs {
  AccountConfig account;
  std::string folder;
  uint32_t uid = 0;
  std::string subject;
};
constexpr ArgField<EmlArgs> EML_ARGS[] = {arg<&EmlArgs::account>("account"), arg<&EmlArgs::folder>("folder"),
                                          arg<&EmlArgs::uid>("uid"), arg<&EmlArgs::subject>("subject")};

asio::awaitable<Answer> save_eml(CommandCall& c, EmlArgs& a) {
  Result<std::string> raw = co_await on_blocking_pool([&] { return imap_fetch_raw(a.account, a.folder, a.uid); });
  if (!raw) co_return fail(std::move(raw.error()));
  if (!c.app) co_return fail(std::string(DOWNLOAD_DIR_ERROR) + NO_APP_HANDLE);
  std::string name = is_blank(a.subject) ? "mail-" + std::to_string(a.uid) + ".eml" : a.subject + ".eml";
  auto saved = save_to_downloads(*c.app, name, *raw, "file");
  if (!saved) co_return fail(std::move(saved.error()));
  co_return json_quote(*saved);
}

struct AttachmentArgs {
  AccountConfig account;
  std::string folder;
  uint32_t uid = 0;
  uint64_t index = 0;
};
constexpr ArgField<AttachmentArgs> ATTACHMENT_ARGS[] = {
    arg<&AttachmentArgs::account>("account"), arg<&AttachmentArgs::folder>("folder"),
    arg<&AttachmentArgs::uid>("uid"), arg<&AttachmentArgs::index>("index")};

asio::awaitable<Answer> save_attachment(CommandCall& c, AttachmentArgs& a) {
  using NamedBytes = std::pair<std::string, std::string>;
  Result<NamedBytes> fetched = co_await on_blocking_pool(
      [&] { return imap_fetch_attachment(a.account, a.folder, a.uid, static_cast<std::size_t>(a.index)); });
  if (!fetched) co_return fail(std::move(fetched.error()));
  if (!c.app) co_return fail(std::string(DOWNLOAD_DIR_ERROR) + NO_APP_HANDLE);
  // The transfer-decoded bytes as they are: a text attachment keeps its own charset.
  auto saved = save_to_downloads(*c.app, fetched->first, fetched->second, "attachment");
  if (!saved) co_return fail(std::move(saved.error()));
  co_return json_quote(*saved);
}

}  // namespace

void register_message_read_commands(CommandTable& t) {
  t.async<MessageArgs>("get_message", MESSAGE_ARGS, get_message);
  t.async<EmlArgs>("save_eml", EML_ARGS, save_eml);
  t.async<AttachmentArgs>("save_attachment", ATTACHMENT_ARGS, save_attachment);
}

}  // namespace brindlex
