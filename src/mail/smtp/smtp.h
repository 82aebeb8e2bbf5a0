#pragma once
// Sending one composed message through the account's SMTP server (blocking; owns its connection).
#include <chrono>
#include <cstdint>

#include "model/records.h"
#include "model/result.h"

namespace brindlex {

// The only port that speaks TLS from the first byte; every other port must offer STARTTLS.
inline constexpr uint16_t SMTP_IMPLICIT_TLS_PORT = 465;
// Connecting, and each read and each write, may take this long.
inline constexpr std::chrono::seconds SMTP_TIMEOUT{60};
// Except the reply to the final dot: a server may scan the message first (RFC 5321 4.5.3.2.6). Given
// up too soon, a message the server then takes would be reported unsent and sent again.
inline constexpr std::chrono::minutes SMTP_DATA_REPLY_TIMEOUT{10};

struct SmtpTimeouts {
  std::chrono::milliseconds io = SMTP_TIMEOUT;
  std::chrono::milliseconds data_reply = SMTP_DATA_REPLY_TIMEOUT;
};

inline constexpr const char* SMTP_INIT_FAILED = "SMTP 接続の初期化に失敗しました: ";
inline constexpr const char* SMTP_SEND_FAILED = "送信に失敗しました: ";

// Resolves the account's credentials, composes the draft and submits it.
Status smtp_send(const AccountConfig& account, const DraftInput& draft);
// How the connection is secured: by the port (465 implicit TLS, else required STARTTLS), or fixed
// (for servers on other ports, as tests run them).
enum class SmtpSecurity { ByPort, ImplicitTls, StartTls };

// The same for an account whose credentials are already resolved (password or access_token set).
Status smtp_send_resolved(const AccountConfig& resolved, const DraftInput& draft,
                          SmtpSecurity security = SmtpSecurity::ByPort, const SmtpTimeouts& timeouts = {});

}  // namespace brindlex
