/*
 * Finds, downloads, checks and installs an update of the running program. check_for_update fetches
 * the manifest into memory and yields an offer only when its version is newer than the running
 * one. download_and_install takes such an offer, streams the package into a temporary folder,
 * verifies its minisign signature, compares the package's own name and version with what was
 * expected, and only then runs the installer on it. Both transfers go through https_get, which
 * drives a Fetch holding the byte limit and the callbacks. Failures travel up as texts in Status
 * or Result, and the calls block until done, so they belong on a worker thread.
 */
#include "shell/updater/updater.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include <glib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "net/https.h"
#include "shell/updater/build_settings.h"

namespace brindlex::shell {

namespace {

// 1 << 20 is 1048576 bytes (1 MiB); the manifest is collected in memory, so this also bounds that
// buffer.
constexpr std::size_t MAX_MANIFEST_BYTES = 1 << 20;
constexpr uint64_t MAX_PACKAGE_BYTES = uint64_t{1} << 30;
// pkexec: 126 when the user dismissed the dialog, 127 when authorization could not be obtained.
constexpr int PKEXEC_DISMISSED = 126;
constexpr int PKEXEC_NOT_AUTHORIZED = 127;

constexpr const char* AUTH_REFUSED_TEXT = "the installation was not authorized";
constexpr const char* BAD_SIGNATURE_TEXT = "the update's signature does not verify with the configured public key";

// An empty text is not a number, and neither is one with a sign or a space.
bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<uint64_t> parse_number(std::string_view s) {
  // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, while a twentieth digit
  // could overflow the sum below.
  if (!is_numeric(s) || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// Callers rely on that to refuse malformed versions. The parts are views into `s` and must not
// outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Both libraries need their global set-up before use, and call_once makes concurrent first callers
// wait for it. sodium_init returns 1 when it had already run, so only a negative result is a
// failure.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (sodium_init() < 0) std::abort();
  });
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Decoded data is shorter than its base64 text, so a buffer of the text's size is enough; it is
  // cut to the real length afterwards.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // No characters to ignore and no end pointer are given, so a line break or any trailing text
  // makes the whole decode fail. Callers trim first.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Blank lines are dropped, so an index into the result counts only lines with content. The views
// point into `text`, which has to stay alive.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto line : split(text, '\n')) {
    line = trim(line);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// One HTTPS GET. Only https is spoken, also after redirects; certificate and host name are checked.
struct Fetch {
  std::function<bool(const char*, std::size_t)> sink;  // false aborts
  // Called once per Fetch, before the first bytes reach the sink; gets nothing when the length is
  // unknown or 0.
  std::function<void(std::optional<uint64_t>)> on_start;
  // Must be set before the transfer: with the default 0, the first byte received is already over
  // the limit.
  uint64_t limit = 0;
  uint64_t received = 0;
  bool started = false;
  bool over_limit = false;
  // Borrowed from the handle owned by https_get, so valid only while that call runs.
  CURL* curl = nullptr;

  void start() {
    if (started) return;
    started = true;
    // libcurl reports -1 when the server announced no length.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (on_start) on_start(length > 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
  }

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Fetch*>(self_ptr);
    const std::size_t n = size * count;
    self->start();
    // Counted before the sink sees the data, so a chunk that crosses the limit is not passed on.
    // With a limit of 1048576 and 1048000 bytes received, a chunk of 1000 makes 1049000 and stops
    // the transfer.
    self->received += n;
    if (self->received > self->limit) {
      self->over_limit = true;
      return 0;
    }
    // Any return value other than the number of bytes offered makes libcurl abort with a write
    // error.
    return self->sink(data, n) ? n : 0;
  }
};

Status https_get(const std::string& url, Fetch& fetch) {
  init_once();
  if (!url.starts_with("https://")) return fail("only https addresses are accepted: " + url);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlHandle curl = https_handle(url, errbuf);
  if (!curl) return fail("the HTTP client cannot be initialised");
  fetch.curl = curl.get();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Turns an HTTP status of 400 or above into an error, so that a server's error page is not taken
  // for a manifest or a package.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Fetch::write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &fetch);
  const CURLcode rc = curl_easy_perform(c);
  // Tested before `rc`, because libcurl reports the deliberate abort only as a general write
  // error.
  if (fetch.over_limit) return fail("the answer of " + url + " is too large");
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0]) text += " (" + std::string(trim(errbuf)) + ")";
    return fail(std::move(text));
  }
  // An empty body never reaches the write callback, so the start is reported here; after a normal
  // transfer this does nothing.
  fetch.start();
  return {};
}

// Starts the program directly, without a shell, so an argument with spaces or quotes arrives as it
// is. Success returns the standard output; a non-zero exit returns the last non-blank line of the
// error output, which may be empty, and the code is left in `exit_code`.
Result<std::string> run_program(const std::vector<std::string>& args, int* exit_code) {
  std::vector<char*> argv;
  // g_spawn_sync wants mutable pointers; these point into `args`, which outlives the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* out = nullptr;
  char* err = nullptr;
  int status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                    &error)) {
    std::string text = std::string("cannot start ") + args.front() + ": " + (error ? error->message : "unknown");
    g_clear_error(&error);
    return fail(std::move(text));
  }
  std::string output = out ? out : "";
  std::string errors = err ? err : "";
  g_free(out);
  g_free(err);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // A program ended by a signal has 128 plus the signal number here, so signal 9 gives 137 and
  // counts as a failure too.
  if (*exit_code != 0) {
    auto lines = lines_of(errors);
    return fail(lines.empty() ? std::string() : std::string(lines.back()));
  }
  return output;
}

// The package's own name and version, so a validly signed older package cannot be replayed.
Status check_package(const UpdaterSettings& settings, const Version& current, const UpdateOffer& offer,
                     const std::filesystem::path& file) {
  int code = 0;
  auto fields = run_program({"dpkg-deb", "--field", file.string(), "Package", "Version"}, &code);
  if (!fields) return fail("the update is not a readable Debian package: " + fields.error());
  // A field missing from the output leaves its text empty; an empty version does not parse and is
  // refused below.
  std::string name, version;
  for (auto line : lines_of(*fields)) {
    // Both labels are eight characters long, colon included, hence the same offset.
    if (line.starts_with("Package:")) name = trim(line.substr(8));
    if (line.starts_with("Version:")) version = trim(line.substr(8));
  }
  if (!settings.package_name.empty() && name != settings.package_name) {
    return fail("the update is a package of \"" + name + "\", not of \"" + settings.package_name + "\"");
  }
  auto parsed = try_parse_version(version);
  auto offered = try_parse_version(offer.version);
  // A version that try_parse_version does not take, such as "1:2.0.0" with an epoch, is refused
  // here as well.
  if (!parsed || compare_versions(*parsed, current) <= 0) {
    return fail("the update's package version " + version + " is not newer than the running version");
  }
  // Compared by precedence rather than as text, so a package version "1.4.0" matches an offer of
  // "v1.4.0+b2".
  if (!offered || compare_versions(*parsed, *offered) != 0) {
    return fail("the update's package version " + version + " is not the offered version " + offer.version);
  }
  return {};
}

// Removes the folder and its contents on every way out of the owning scope. The error_code form is
// used so that a failed removal does not throw from the destructor.
struct TempDir {
  std::filesystem::path path;
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::optional<Version> try_parse_version(std::string_view text) {
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  // Build metadata goes first because it may itself contain a dash: in "1.2.3+a-b" the dash starts
  // no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    // Only the first dash separates, so "1.2.3-rc-1.2" has the identifiers "rc-1" and "2".
    for (auto id : split(text.substr(dash + 1), '.')) {
      // Refuses "1.2.3-" and "1.2.3-rc..1", which split into an empty identifier.
      if (id.empty()) return std::nullopt;
      for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) {
          return std::nullopt;
        }
      }
      v.pre.emplace_back(id);
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i]);
    if (!n) return std::nullopt;
    *fields[i] = *n;
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  const uint64_t av[] = {a.major, a.minor, a.patch};
  const uint64_t bv[] = {b.major, b.minor, b.patch};
  for (int i = 0; i < 3; ++i) {
    if (av[i] != bv[i]) return av[i] < bv[i] ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // Both sides have identifiers here; the first pair that differs decides.
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = is_numeric(x), yn = is_numeric(y);
    if (xn && yn) {
      // Numbers are compared as text, so their size cannot overflow: with no leading zeros the
      // longer one is larger ("9" before "10"), and equal lengths compare digit by digit.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // With all shared identifiers equal, the shorter list comes first: "1.0.0-rc" before
  // "1.0.0-rc.1".
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

Result<UpdateOffer> parse_manifest(std::string_view body) {
  // The false argument turns exceptions off; malformed input gives a discarded value instead.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail("the update manifest is not JSON");
  if (!doc.is_object()) return fail("the update manifest is not a JSON object");
  UpdateOffer offer;
  // Treats null like a missing key. An optional key may be absent, but if it is present with
  // another type the whole manifest is refused.
  const auto text = [&](const char* key, std::string& out, bool required) -> Status {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) {
      if (required) return fail(std::string("the update manifest has no \"") + key + "\"");
      return {};
    }
    if (!it->is_string()) return fail(std::string("the update manifest's \"") + key + "\" is not a text");
    out = it->get<std::string>();
    if (required && out.empty()) return fail(std::string("the update manifest's \"") + key + "\" is empty");
    return {};
  };
  for (auto [key, out, required] : {std::tuple{"version", &offer.version, true}, {"url", &offer.url, true},
                                    {"signature", &offer.signature, true}, {"notes", &offer.notes, false},
                                    {"pub_date", &offer.pub_date, false}}) {
    if (auto st = text(key, *out, required); !st) return fail(st.error());
  }
  // check_for_update dereferences the parsed version without a test and depends on this check.
  if (!try_parse_version(offer.version)) return fail("the update manifest's version \"" + offer.version + "\" is not a semantic version");
  if (!offer.url.starts_with("https://")) return fail("the update manifest's url is not an https address");
  return offer;
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings, const Version& current) {
  std::string body;
  Fetch fetch;
  fetch.limit = MAX_MANIFEST_BYTES;
  fetch.sink = [&](const char* data, std::size_t n) {
    body.append(data, n);
    return true;
  };
  if (auto st = https_get(settings.endpoint, fetch); !st) return fail(st.error());
  auto offer = parse_manifest(body);
  if (!offer) return fail(offer.error());
  // An equal or older offer is a success with an empty optional, which callers can tell from a
  // failed check.
  if (compare_versions(*try_parse_version(offer->version), current) <= 0) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(std::move(*offer));
}

Result<MinisignKey> parse_minisign_key(std::string_view setting) {
  init_once();
  setting = trim(setting);
  std::string line(setting);
  // A whole key file decodes to text beginning with the comment line, while a bare key line
  // decodes to binary data, so the decoded start tells the two forms apart.
  if (auto file = decode_base64(setting); file && file->starts_with("untrusted comment:")) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return fail("the update public key has no key line");
    line = lines[1];
  }
  auto raw = decode_base64(line);
  // 42 bytes are the 2-byte algorithm mark, the 8-byte key id and the 32-byte Ed25519 key, copied
  // below from offsets 2 and 10.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("the update public key is not a minisign key");
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Status verify_minisign(const MinisignKey& key, std::string_view signature_file, const std::filesystem::path& file) {
  init_once();
  std::string text(trim(signature_file));
  if (!text.starts_with("untrusted comment:")) {
    // Manifests may carry the signature file base64-encoded.
    auto decoded = decode_base64(text);
    if (!decoded) return fail("the update's signature is not a minisign signature");
    text = std::move(*decoded);
  }
  // Four lines are expected in this order: untrusted comment, signature, trusted comment, and the
  // global signature covering the first signature and the trusted comment.
  auto lines = lines_of(text);
  constexpr std::string_view TRUSTED = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(TRUSTED)) {
    return fail("the update's signature is not a minisign signature");
  }
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // 74 bytes are the 2-byte algorithm mark, the 8-byte key id and the 64-byte signature; the
  // global signature is the bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return fail("the update's signature is not a minisign signature");
  }
  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return fail("the update's signature uses an unknown algorithm");
  // The id only tells which key was used and gives a clearer message; the proof is the signature
  // check below.
  if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0) {
    return fail("the update is signed with another key than the configured public key");
  }
  // Points into `sig`, past the mark and the id, so `sig` must stay unchanged until the last
  // check.
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("the downloaded update cannot be read");
  bool good = false;
  // The prehashed form signs the 64-byte BLAKE2b digest, so the file is read in pieces of 65536
  // bytes and a large package need not fit in memory.
  if (alg == "ED") {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    // The last read comes up short and ends the loop, but gcount still gives its bytes: a file of
    // 100000 bytes is hashed as 65536 and then 34464.
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    good = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data()) == 0;
  } else {
    // The pure form signs the file's bytes themselves, so the whole file has to be in memory.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    good = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                       key.key.data()) == 0;
  }
  if (!good) return fail(BAD_SIGNATURE_TEXT);
  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::string signed_comment(reinterpret_cast<const char*>(signature), 64);
  signed_comment += lines[2].substr(TRUSTED.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail("the update's signature has a forged trusted comment");
  }
  return {};
}

Status download_and_install(const UpdaterSettings& settings, const Version& current, const UpdateOffer& offer,
                            const DownloadReports& reports) {
  // The version, the key and the installer setting are checked before anything is fetched, so a
  // bad configuration costs no download.
  auto offered = try_parse_version(offer.version);
  if (!offered || compare_versions(*offered, current) <= 0) {
    return fail("the offered version " + offer.version + " is not newer than the running version");
  }
  auto key = parse_minisign_key(settings.public_key);
  if (!key) return fail(key.error());
  if (settings.installer.empty()) return fail("no installer is configured");

  // Lives until the function returns, because the installer still reads the package from this
  // folder.
  TempDir dir;
  GError* error = nullptr;
  char* made = g_dir_make_tmp("brindlex-update-XXXXXX", &error);
  if (!made) {
    std::string text = std::string("cannot make a folder for the download: ") + (error ? error->message : "unknown");
    g_clear_error(&error);
    return fail(std::move(text));
  }
  dir.path = made;
  g_free(made);
  const std::filesystem::path file = dir.path / (settings.package_name.empty() ? "update.deb" : settings.package_name + "_" + offer.version + ".deb");

  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write the download to " + file.string());
    Fetch fetch;
    fetch.limit = MAX_PACKAGE_BYTES;
    fetch.on_start = reports.started;
    fetch.sink = [&](const char* data, std::size_t n) {
      out.write(data, static_cast<std::streamsize>(n));
      if (reports.chunk) reports.chunk(n);
      // A failed write, for example on a full disk, ends the transfer at once.
      return static_cast<bool>(out);
    };
    if (auto st = https_get(offer.url, fetch); !st) return fail("the download of the update failed: " + st.error());
    // Closing flushes the stream's buffer, so a write error in the last bytes shows only after it.
    out.close();
    if (!out) return fail("cannot write the download to " + file.string());
    if (reports.finished) reports.finished();
  }

  // The signature comes first, so dpkg-deb opens only a file that has already been verified.
  if (auto st = verify_minisign(*key, offer.signature, file); !st) return fail(st.error());
  if (auto st = check_package(settings, current, offer, file); !st) return fail(st.error());

  // Works on a copy, with the package path as the last argument.
  std::vector<std::string> command = settings.installer;
  command.push_back(file.string());
  int code = 0;
  auto installed = run_program(command, &code);
  if (!installed) {
    if (code == PKEXEC_DISMISSED || code == PKEXEC_NOT_AUTHORIZED) return fail(AUTH_REFUSED_TEXT);
    std::string text = "the installer failed (exit status " + std::to_string(code) + ")";
    if (!installed.error().empty()) text += ": " + installed.error();
    return fail(std::move(text));
  }
  return {};
}

// Leaves package_name empty; without a name, check_package skips its name comparison, so the
// caller has to fill it in.
UpdaterSettings configured_updater_settings() {
  UpdaterSettings s;
  s.endpoint = BRINDLEX_UPDATE_ENDPOINT;
  s.public_key = BRINDLEX_UPDATE_PUBLIC_KEY;
  s.installer = {BRINDLEX_UPDATE_INSTALLER};
  return s;
}

}  // namespace brindlex::shell
