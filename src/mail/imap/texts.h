/*
 * Message constants in two layers: the IMAP_ descriptions say what went wrong on the connection,
 * and the TEXT_ constants say which operation failed, usually taking such a description at their
 * last "{}". A refused LIST thus reads TEXT_LIST_FAILED with a filled IMAP_NO_RESPONSE inside.
 * Arguments are matched by position alone, so changing the number or order of the "{}" in a text
 * means changing its callers too.
 */
#pragma once
// Every user text of the IMAP operations, defined once. "{}" marks where fill_text puts its arguments.

// TEXT_NO_ACCESS_TOKEN lives with the credentials (credentials/credentials.h): SMTP says it too.

namespace brindlex {

// ---- descriptions of IMAP errors (they follow ": " inside the operations' texts) ----
inline constexpr const char* IMAP_NO_RESPONSE = "No Response: {}";
inline constexpr const char* IMAP_BAD_RESPONSE = "Bad Response: {}";
inline constexpr const char* IMAP_NO_EXPLANATION = "no explanation given";
// The argument brings its own quotes, as in '\n', so none stand here.
inline constexpr const char* IMAP_INVALID_CHARACTER = "Invalid character in input: {}";
inline constexpr const char* IMAP_UNPARSABLE = "Unable to parse status response";
inline constexpr const char* IMAP_UNEXPECTED = "Encountered unexpected parse response";
inline constexpr const char* IMAP_BAD_AUTH_RESPONSE = "Unable to parse authentication response";
inline constexpr const char* IMAP_NOT_UTF8 = "Unable to parse data as UTF-8 text";
// Has no "{}": it replaces the server's answer when the APPEND line is refused before the message
// is sent.
inline constexpr const char* IMAP_APPEND_REFUSED = "Could not append mail to mailbox";
inline constexpr const char* IMAP_UNKNOWN = "Unknown";

// ---- connecting and logging in ----
inline constexpr const char* IMAP_CONNECTION_LOST = "Connection Lost";
inline constexpr const char* TEXT_TLS_INIT_FAILED = "TLS 初期化に失敗しました: {}";
// Takes three arguments, the first two joined by a colon inside the parentheses and the
// description last.
inline constexpr const char* TEXT_IMAP_CONNECT_FAILED = "IMAP 接続に失敗しました ({}:{}): {}";
inline constexpr const char* TEXT_OAUTH_FAILED = "OAuth 認証に失敗しました: {}";
inline constexpr const char* TEXT_LOGIN_FAILED = "ログインに失敗しました: {}";
// Complete without arguments, so the server's own description is not shown with this hint.
inline constexpr const char* TEXT_LOGIN_HINT_GENERIC =
    "ログインに失敗しました: 認証情報が無効です。多くのプロバイダでは通常のパスワードではなく「アプリパスワード」の発行が必要です。";
inline constexpr const char* GOOGLE_APP_PASSWORDS_URL = "https://myaccount.google.com/apppasswords";
// Head, URL and tail form one sentence: the parenthesis opened here closes in the tail, and the
// spaces at the inner ends set the URL apart from the Japanese text.
inline constexpr const char* TEXT_LOGIN_HINT_GMAIL_HEAD =
    "ログインに失敗しました: 認証情報が無効です。Gmail では通常のパスワードではなく、16 文字の「アプリパスワード」が必要です（2 段階認証を有効化のうえ ";
inline constexpr const char* TEXT_LOGIN_HINT_GMAIL_TAIL = " で発行してください）。";

// ---- folders ----
inline constexpr const char* TEXT_NO_JUNK_FOLDER = "迷惑メールフォルダが見つかりませんでした";
// The missing-folder texts for junk, trash and archive are returned without fill_text, so a "{}"
// added to one would reach the user literally.
inline constexpr const char* TEXT_NO_TRASH_FOLDER = "ゴミ箱フォルダが見つかりませんでした";
inline constexpr const char* TEXT_NO_ARCHIVE_FOLDER = "アーカイブ先フォルダが見つかりませんでした";
inline constexpr const char* TEXT_LIST_FAILED = "フォルダ一覧の取得に失敗しました: {}";
// The folder comes first, then the description: "INBOX" and "Connection Lost" end the text with
// "(INBOX): Connection Lost".
inline constexpr const char* TEXT_SELECT_FAILED = "フォルダ選択に失敗しました ({}): {}";
inline constexpr const char* TEXT_CREATE_FAILED = "フォルダ作成に失敗しました: {}";
inline constexpr const char* TEXT_DELETE_FAILED = "フォルダ削除に失敗しました: {}";
inline constexpr const char* TEXT_RENAME_FAILED = "フォルダ名の変更に失敗しました: {}";

// ---- lists, flags and moves ----
inline constexpr const char* TEXT_HEADERS_FETCH_FAILED = "メッセージ取得に失敗しました: {}";
inline constexpr const char* TEXT_SEARCH_FAILED = "検索に失敗しました: {}";
inline constexpr const char* TEXT_SEEN_FAILED = "フラグ更新に失敗しました: {}";
inline constexpr const char* TEXT_FLAGGED_FAILED = "スター更新に失敗しました: {}";
inline constexpr const char* TEXT_MOVE_FAILED = "移動に失敗しました: {}";
inline constexpr const char* TEXT_SPAM_MOVE_FAILED = "迷惑メールへの移動に失敗しました: {}";
inline constexpr const char* TEXT_ARCHIVE_FAILED = "アーカイブに失敗しました: {}";
inline constexpr const char* TEXT_TRASH_MOVE_FAILED = "ゴミ箱への移動に失敗しました: {}";
// Deleting from within the trash takes two steps, and this text and the next tell which one
// failed: setting the flag, or the expunge together with the capability query before it.
inline constexpr const char* TEXT_DELETE_FLAG_FAILED = "削除フラグの設定に失敗しました: {}";
inline constexpr const char* TEXT_EXPUNGE_FAILED = "完全削除に失敗しました: {}";

// ---- drafts and whole messages ----
inline constexpr const char* TEXT_NO_DRAFTS_FOLDER = "下書きフォルダが見つかりませんでした";
inline constexpr const char* TEXT_DRAFT_SAVE_FAILED = "下書き保存に失敗しました: {}";
inline constexpr const char* TEXT_BODY_FETCH_FAILED = "本文取得に失敗しました: {}";
inline constexpr const char* TEXT_MESSAGE_NOT_FOUND = "メッセージが見つかりませんでした";
inline constexpr const char* TEXT_BODY_EMPTY = "本文が空です";
inline constexpr const char* TEXT_PARSE_FAILED = "メールの解析に失敗しました";
inline constexpr const char* TEXT_NO_SUCH_ATTACHMENT = "指定した添付が見つかりませんでした";

}  // namespace brindlex
