/*
 * Joins the fields with 0x01 bytes and base64-encodes the whole, ready for an AUTH command.
 */
#include "mail/sasl.h"

#include "text/text.h"

namespace brindlex {

std::string sasl_xoauth2(std::string_view user, std::string_view access_token) {
  std::string raw = "user=";
  raw += user;
  raw += "\x01";
  // Appended apart from the 0x01: in one literal, "\x01auth" would read as the byte 0x1A.
  raw += "auth=Bearer ";
  raw += access_token;
  raw += "\x01\x01";
  return base64_encode(raw);
}

}  // namespace brindlex
