/*
 * Gives tests a throwaway application handle and the means to fill mailboxes on a local Dovecot.
 * The handle keeps its folders under one temp folder, and one mutex guards its event list, call
 * count and planned errors, so a command on another thread can use it while the test reads. The
 * Dovecot half starts with dovecot_env(), whose result carries a fresh user, the password and the
 * delivery tools; dovecot_account() and the delivery functions take that value, so login and
 * delivery reach the same user. Delivery runs shell commands and reports trouble as text, with an
 * empty text for success.
 */
#include "support/test_app.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace brindlex::testing {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  // mkdtemp overwrites the six X characters in place, so the template must be a writable string,
  // and that same string is the result.
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return tmpl;
}

// Creates downloads/ but not data/, so a test can see whether a command creates the data folder
// itself.
TestApp::TestApp() : root_(make_temp_dir("brindlex-app")) {
  std::filesystem::create_directories(downloads_path());
}

TestApp::~TestApp() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void TestApp::emit(std::string_view event, std::string payload_json) {
  std::lock_guard g(lock_);
  events_.push_back({std::string(event), std::move(payload_json)});
}

Result<std::filesystem::path> TestApp::app_data_dir() {
  std::lock_guard g(lock_);
  // Counted before the planned error is looked at, so failed requests count too.
  ++data_dir_calls_;
  if (data_dir_error_) return fail(*data_dir_error_);
  return data_path();
}

Result<std::filesystem::path> TestApp::download_dir() {
  std::lock_guard g(lock_);
  if (download_dir_error_) return fail(*download_dir_error_);
  return downloads_path();
}

void TestApp::fail_app_data_dir(std::optional<std::string> why) {
  std::lock_guard g(lock_);
  data_dir_error_ = std::move(why);
}

void TestApp::fail_download_dir(std::optional<std::string> why) {
  std::lock_guard g(lock_);
  download_dir_error_ = std::move(why);
}

int TestApp::app_data_dir_calls() const {
  std::lock_guard g(lock_);
  return data_dir_calls_;
}

std::vector<EmittedEvent> TestApp::events() const {
  std::lock_guard g(lock_);
  // Returns a copy made under the lock; the caller can walk it while further events arrive.
  return events_;
}

std::vector<std::pair<std::string, nlohmann::json>> TestApp::event_values() const {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  // Works on the copy from events() and must not hold lock_ around that call, because the mutex is
  // not recursive. A payload that is not JSON throws here.
  for (const auto& e : events()) out.emplace_back(e.name, nlohmann::json::parse(e.payload_json));
  return out;
}

nlohmann::json offline_account() {
  return {{"id", "a"},       {"email", "e"},     {"imap_host", "127.0.0.1"}, {"imap_port", 1},
          {"smtp_host", "h"}, {"smtp_port", 1}, {"username", "u"},          {"password", "p"}};
}

}  // namespace brindlex::testing

// ---- The test Dovecot ----

namespace brindlex::testing {

namespace {

const char* env_text(const char* name) {
  // A variable that is set but empty counts as absent.
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

uint16_t closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into the
  // same struct.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);  // bound but never listening, then released: connecting is refused
  return ntohs(a.sin_port);
}

bool is_ascii(const std::string& s) {
  // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
  // and pass as ASCII.
  for (unsigned char ch : s)
    if (ch >= 0x80) return false;
  return true;
}

std::string encoded_word(const std::string& text) {
  if (is_ascii(text)) return text;
  // Base64 turns each started group of three bytes into four characters, and EVP_EncodeBlock adds
  // a NUL. Four bytes of text need 4 * ((4 + 2) / 3) + 1 = 9; the returned length is 8, so the
  // resize drops the NUL.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return "=?UTF-8?B?" + out + "?=";
}

}  // namespace

bool test_servers_started() {
  const char* v = env_text("BRINDLEX_TEST_SERVERS");
  return v && std::string(v) == "1";
}

std::optional<DovecotEnv> dovecot_env(std::string* missing) {
  const char* names[] = {"BRINDLEX_TEST_IMAP_PORT", "BRINDLEX_TEST_IMAP_PASS", "BRINDLEX_TEST_LDA",
                         "BRINDLEX_TEST_MAILDIR_ADD"};
  // Stops at the first absent name, so the reads below of these four variables cannot give null.
  // The host is not in the list because it has a default.
  for (const char* n : names) {
    if (!env_text(n)) {
      if (missing) *missing = n;
      return std::nullopt;
    }
  }
  DovecotEnv e;
  e.host = env_text("BRINDLEX_TEST_IMAP_HOST") ? env_text("BRINDLEX_TEST_IMAP_HOST") : "localhost";
  e.port = static_cast<uint16_t>(std::atoi(env_text("BRINDLEX_TEST_IMAP_PORT")));
  // Each call picks another user, so two calls in one test give two separate mailboxes.
  e.user = unique_name("user");
  e.pass = env_text("BRINDLEX_TEST_IMAP_PASS");
  e.lda = env_text("BRINDLEX_TEST_LDA");
  e.maildir_add = env_text("BRINDLEX_TEST_MAILDIR_ADD");
  return e;
}

nlohmann::json account_json(const AccountConfig& a) {
  return {{"id", a.id},
          {"email", a.email},
          {"imap_host", a.imap_host},
          {"imap_port", a.imap_port},
          {"smtp_host", a.smtp_host},
          {"smtp_port", a.smtp_port},
          {"username", a.username},
          {"password", a.password}};
}

nlohmann::json dovecot_account(const DovecotEnv& env, const std::string& account_id) {
  return {{"id", account_id},       {"email", env.user + "@localhost"}, {"imap_host", env.host},
          {"imap_port", env.port},  {"smtp_host", env.host},            {"smtp_port", 465},
          {"username", env.user},   {"password", env.pass}};
}

nlohmann::json unreachable_account(const DovecotEnv& env, const std::string& account_id) {
  auto a = dovecot_account(env, account_id);
  a["imap_host"] = "127.0.0.1";
  // Only the IMAP side is moved; the SMTP host and port stay those of the env.
  a["imap_port"] = closed_loopback_port();
  return a;
}

std::string unique_name(const std::string& tag) {
  // One counter serves all tags and is raised before use: the first call with tag "user" in
  // process 4711 gives "it-user-4711-1".
  static std::atomic<int> counter{0};
  return "it-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

namespace {

// Single-quoted for the shell; the names used here are our own test names.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    // A quote inside the text closes the quoting, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    if (ch == '\'') out += "'\\''";
    else out += ch;
  }
  return out + "'";
}

std::string run_status(int status, const char* what) {
  // -1 means that no status could be had from system or pclose, so the exit macros must not be
  // applied to it.
  if (status == -1) return std::string("cannot run ") + what;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::string(what) + " exited with status " + std::to_string(WEXITSTATUS(status));
  return "";
}

}  // namespace

std::string deliver(const DovecotEnv& env, const std::string& folder, const std::string& raw_message) {
  std::string cmd = shell_quote(env.lda) + " " + shell_quote(env.user) + " " + shell_quote(folder);
  FILE* p = ::popen(cmd.c_str(), "w");
  if (!p) return "cannot start the LDA";
  std::fwrite(raw_message.data(), 1, raw_message.size(), p);
  // pclose closes the pipe, which ends the message for the LDA, then waits for it to exit; only
  // then is the outcome known.
  return run_status(::pclose(p), "the LDA");
}

std::string deliver_many(const DovecotEnv& env, const std::string& folder, const std::vector<std::string>& messages) {
  auto dir = make_temp_dir("brindlex-msgs");
  std::string cmd = shell_quote(env.maildir_add) + " " + shell_quote(env.user) + " " + shell_quote(folder);
  // Each message gets its own file, m0.eml, m1.eml and so on, and the paths are appended in list
  // order, so one run of the tool takes them all.
  for (size_t i = 0; i < messages.size(); ++i) {
    auto file = dir / ("m" + std::to_string(i) + ".eml");
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return "cannot write " + file.string();
    std::fwrite(messages[i].data(), 1, messages[i].size(), f);
    std::fclose(f);
    cmd += " " + shell_quote(file.string());
  }
  std::string why = run_status(std::system(cmd.c_str()), "maildir-add");
  std::error_code ignored;
  // Must follow the command, which reads these files.
  std::filesystem::remove_all(dir, ignored);
  return why;
}

std::string simple_message(const std::string& subject, const std::string& from, const std::string& date) {
  return "From: " + from + "\r\nTo: test@localhost\r\nSubject: " + encoded_word(subject) + "\r\nDate: " + date +
         "\r\nMessage-ID: <" + unique_name("msg") + "@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n\r\nbody of " + subject + "\r\n";
}

}  // namespace brindlex::testing
