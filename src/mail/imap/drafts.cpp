// Saving a draft: the composed message appended to the folder found for the Drafts role.
#include "mail/imap/imap.h"
#include "mail/imap/session.h"
#include "mail/imap/special_folders.h"
#include "mail/mime/mime.h"

namespace brindlex {

namespace {
}  // namespace

Status imap_save_draft(const AccountConfig& account, const DraftInput& draft) {
  // The bytes SMTP would carry: no Bcc header.
  auto built = build_message(account, draft);
  if (!built) return fail(built.error());
  std::string bytes = std::move(built->bytes);

  auto session = imap_connect(account);
  if (!session) return fail(session.error());
  auto entries = session->list("", "*");
  if (!entries) return fail(fill_text(TEXT_LIST_FAILED, {entries.error()}));
  auto target = imap_find_special_folder(*entries, SpecialFolderRole::Drafts);
  if (!target) return fail(TEXT_NO_DRAFTS_FOLDER);
  if (auto appended = session->append(*target, "", bytes); !appended)
    return fail(fill_text(TEXT_DRAFT_SAVE_FAILED, {appended.error()}));
  session->logout();
  return {};
}

}  // namespace brindlex
