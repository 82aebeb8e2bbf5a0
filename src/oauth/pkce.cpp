/*
 * Makes the one-time random values of a sign-in. Sixteen random bytes at a time become hex,
 * unbroken for the verifier and hyphenated for the state, and the challenge is a hash of the
 * finished verifier.
 */
#include "oauth/oauth.h"
#include "text/text.h"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace brindlex {
namespace {

std::array<unsigned char, 16> random_uuid_bytes() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // Without the system's random source no verifier or state can be made safely.
    throw std::runtime_error("random source unavailable");
  }
  // Marks the bytes as UUID version 4 and, on the next line, the standard variant: 0xFF becomes
  // 0x4F in byte 6 and 0xBF in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return b;
}

std::string hex(const std::array<unsigned char, 16>& b, bool hyphens) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Hashes the verifier's text, not the bytes behind its hex digits, because that text is what the
  // token request later sends.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_nopad(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Pkce make_pkce() {
  Pkce p;
  p.verifier = hex(random_uuid_bytes(), false) + hex(random_uuid_bytes(), false);
  p.challenge = pkce_challenge(p.verifier);
  return p;
}

std::string make_oauth_state() { return hex(random_uuid_bytes(), true); }

}  // namespace brindlex
