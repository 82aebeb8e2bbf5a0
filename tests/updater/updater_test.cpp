/*
 * Runs the updater plugin from check to install against local HTTPS servers, with real minisign
 * keys, real Debian packages and shell scripts in place of the system installer. Material builds
 * the keys and packages once; Servers puts up a manifest and a package server for one update;
 * UpdaterFlow holds the plugin, its settings and a record folder in which the succeeding script
 * leaves its traces. A check stores its endpoint in the settings and gives an offer with a rid,
 * and download_and_install needs that rid, so the check must come first. The remaining tests cover
 * build settings, the relaunch path, key parsing and version order without a server.
 */
#include "shell/updater/updater.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/context.h"
#include "shell/plugins/system.h"
#include "shell/updater/updater_plugin.h"
#include "support/https_fake.h"
#include "support/test_app.h"

namespace brindlex::shell {
namespace {

namespace fs = std::filesystem;
using brindlex::testing::FakeReply;
using brindlex::testing::HttpsFake;
using brindlex::testing::make_temp_dir;
using nlohmann::json;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty text, not an
// error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Adds quotes but escapes nothing, so the path must not contain a single quote itself.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Throws on a non-zero status, so a missing tool or failed setup step stops the test at once.
// Output is discarded, and the exception names only the command.
void sh(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  if (rc != 0) throw std::runtime_error("failed: " + command);
}

// Keys, packages and installer stand-ins, made once per test program.
struct Material {
  fs::path dir;
  fs::path key, other_key;  // secret-key files
  // Holds the whole public-key file, comment line included, in base64; key_line is the bare second
  // line. The two forms feed the same parser.
  std::string key_setting;  // base64 of the public-key file, as the build option holds it
  std::string key_line;     // the public key's own line
  fs::path good_deb, old_deb, other_name_deb;
  fs::path install_ok, install_refused, install_broken;

  Material() {
    dir = make_temp_dir("bx-updater-test");
    key = dir / "test.key";
    other_key = dir / "other.key";
    // -W makes a secret key without a password, so neither this command nor the later signing
    // stops to ask for one.
    sh("minisign -G -W -p " + quoted(dir / "test.pub") + " -s " + quoted(key));
    sh("minisign -G -W -p " + quoted(dir / "other.pub") + " -s " + quoted(other_key));
    const std::string pub = read_file(dir / "test.pub");
    // The file has a comment line and then the key line: the first cut drops everything up to the
    // first line break, the second drops the break after the key.
    key_line = pub.substr(pub.find('\n') + 1);
    key_line = key_line.substr(0, key_line.find('\n'));
    // The parentheses keep the inner redirect apart from the one sh() appends. Without them the
    // later redirect to /dev/null would win and the .b64 file would stay empty.
    sh("(base64 -w0 " + quoted(dir / "test.pub") + " > " + quoted(dir / "test.pub.b64") + ")");
    key_setting = read_file(dir / "test.pub.b64");

    // The versions lie around the running 1.0.1 that SetUp() configures: 1.0.2 is an update and
    // 1.0.0 is not. The 300 KiB payload makes the good package large enough to arrive in several
    // chunks, which the progress test checks.
    good_deb = make_deb("brindlex", "1.0.2", 300 * 1024);
    old_deb = make_deb("brindlex", "1.0.0", 1024);
    other_name_deb = make_deb("somethingelse", "1.0.2", 1024);

    install_ok = dir / "install-ok.sh";
    // The log line is written only if the copy succeeded, so the existence of installed.log proves
    // that the package file was there when the installer ran.
    write_file(install_ok, "# $1: the record folder, $2: the package\ncp \"$2\" \"$1/installed.deb\" && echo \"$2\" >> \"$1/installed.log\"\n");
    install_refused = dir / "install-refused.sh";
    // Acts like pkexec when the user closes the password prompt: a message on stderr and exit
    // status 126.
    write_file(install_refused, "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n");
    install_broken = dir / "install-broken.sh";
    // Acts like a package manager that started and then failed. The text on stderr matters,
    // because a test looks for part of it in the updater's error.
    write_file(install_broken, "echo 'E: Sub-process /usr/bin/dpkg returned an error code (1)' >&2\nexit 100\n");
  }
  ~Material() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Builds the package tree under dir and packs it as name_version.deb, for example
  // brindlex_1.0.2.deb. Name and version go into the control file, so they are facts of the
  // package itself, whatever a manifest says about it.
  fs::path make_deb(const std::string& name, const std::string& version, std::size_t payload) {
    const fs::path root = dir / (name + "-" + version);
    fs::create_directories(root / "DEBIAN");
    fs::create_directories(root / "usr/share" / name);
    write_file(root / "DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                            "\nArchitecture: all\nMaintainer: Test <test@localhost>\nDescription: test package\n");
    // The fixed seed gives the same payload bytes in every run.
    std::mt19937 rng(42);
    std::string bytes(payload, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    write_file(root / "usr/share" / name / "payload", bytes);
    const fs::path out = dir / (name + "_" + version + ".deb");
    // -Znone stores the payload uncompressed, so the package is at least as large as the payload.
    // --root-owner-group records root as the owner without needing root rights.
    sh("dpkg-deb --root-owner-group -Znone --build " + quoted(root) + " " + quoted(out));
    return out;
  }

  // The signature file minisign writes for `file`; prehashed unless legacy.
  std::string sign(const fs::path& file, const fs::path& secret, bool legacy = false) const {
    // The extra .legacy part keeps the two kinds of signature for one package in separate files.
    // The secret key is not part of the name, so signing again with another key replaces the file;
    // callers use the returned text.
    const fs::path sig = dir / (file.filename().string() + (legacy ? ".legacy" : "") + ".minisig");
    sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret) + " -m " + quoted(file) + " -x " +
       quoted(sig));
    return read_file(sig);
  }
};

Material& material() {
  // Built on first use and removed at program exit. If building throws, the next call tries again.
  static Material m;
  return m;
}

// Records the events; has no folders (the updater asks for none).
std::shared_ptr<brindlex::testing::TestApp> recording_app() {
  auto app = std::make_shared<brindlex::testing::TestApp>();
  // Both folder lookups answer with an error, so an updater that came to rely on one would fail
  // here.
  app->fail_app_data_dir("none");
  app->fail_download_dir("none");
  return app;
}

// A manifest server and a package server, both trusted through one bundle unless told otherwise.
struct Servers {
  // Each server has a single scripted reply, so one Servers object is good for one check and one
  // download; a further connection gets status 500.
  std::unique_ptr<HttpsFake> package;
  std::unique_ptr<HttpsFake> manifest;
  fs::path bundle;

  Servers(const std::function<std::string(const std::string& package_url)>& manifest_body, FakeReply package_reply,
          const fs::path& dir) {
    package = std::make_unique<HttpsFake>(std::vector<FakeReply>{std::move(package_reply)});
    // Made second because the manifest must contain the package server's URL, and its port is
    // known only once that server exists.
    manifest = std::make_unique<HttpsFake>(
        std::vector<FakeReply>{FakeReply{200, manifest_body(package->url("/brindlex_1.0.2.deb"))}});
    bundle = dir / "trusted.pem";
    // Each server has its own self-signed certificate, while SSL_CERT_FILE names one file, so both
    // certificates are joined in it. The variable holds for the whole process until the next
    // Servers object or test sets it again.
    write_file(bundle, read_file(package->cert_file()) + read_file(manifest->cert_file()));
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  }
};

FakeReply package_reply(const fs::path& file) {
  return FakeReply{200, read_file(file), "application/vnd.debian.binary-package"};
}

std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature) {
  // The notes field comes back to the page as "body" in the offer.
  return json{{"version", version}, {"url", url}, {"signature", signature}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T00:00:00Z"}}
      .dump();
}

class UpdaterFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    record = make_temp_dir("bx-updater-record");
    // The running version that offers are measured against: 1.0.2 is newer, 1.0.1 and 1.0.0 are
    // not.
    context.package_info.version = SemVer{1, 0, 1};
    context.package_info.package_name = "brindlex";
    use_installer(material().install_ok);
    context.config.updater.public_key = material().key_setting;
    plugin = updater_plugin();
    app = recording_app();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(record, ec);
  }

  // The script gets the record folder as $1. The updater adds the package path after these
  // arguments, which makes it $2.
  void use_installer(const fs::path& script) { context.config.updater.installer = {"/bin/sh", script.string(), record.string()}; }

  // Sends one operation to the plugin and waits for its answer. The promise sits in a shared_ptr
  // because the callback must be copyable and a promise is not; it takes one value, so a second
  // answer would throw.
  Answer call(const std::string& op, json args = json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    PluginCall c{op, std::move(args), [promise](Answer a) { promise->set_value(std::move(a)); }, nullptr, context, app};
    plugin.handle(c);
    // Answers may come through the main loop, as in the window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Waits in steps of 5 ms and then runs whatever is pending on the default GLib context without
    // blocking. Nobody else runs that loop here, so an answer posted to it would otherwise never
    // arrive.
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      // Turns a lost answer into an ordinary error after two minutes instead of a hung test.
      if (std::chrono::steady_clock::now() > deadline) return fail("no answer");
    }
    return answer.get();
  }

  Answer check(const std::string& endpoint) {
    // Set anew for each check, because each manifest server listens on its own port.
    context.config.updater.endpoint = endpoint;
    return call("check");
  }

  // Checks the manifest server, then installs what it offered.
  Answer check_and_install(Servers& servers) {
    auto found = check(servers.manifest->url("/updates/latest.json"));
    // The prefix marks errors from the first step, so a test can tell them from a failed install.
    if (!found) return fail("check failed: " + found.error());
    const json offer = json::parse(*found);
    // A JSON null is the answer for "no update" and has no rid to pass on.
    if (offer.is_null()) return fail("no update offered");
    return call("download_and_install", {{"rid", offer["rid"]}});
  }

  // True only after install_ok has copied a package; the other two scripts write nothing to the
  // record folder.
  bool installed() const { return fs::exists(record / "installed.log"); }

  fs::path record;
  AppContext context;
  Plugin plugin;
  std::shared_ptr<brindlex::testing::TestApp> app;
};

TEST_F(UpdaterFlow, InstallsASignedNewerPackageAndReportsProgress) {
  struct Case {
    const char* name;
    bool legacy;         // the pure "Ed" signature instead of minisign's prehashed default
    bool base64;         // the manifest carries the signature file base64-encoded
    bool send_length;    // the server announces the package's length
  };
  const Case cases[] = {
      {"prehashed, length announced", false, false, true},
      {"legacy signature, no length", true, false, false},
      {"base64 signature file", false, true, true},
  };
  const std::string package = read_file(material().good_deb);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record folder is shared by the cases of one test, so the log of the previous case must
    // go or it would count as this one's install.
    fs::remove(record / "installed.log");
    // A new handle starts with an empty event list, so the checks below see only this case.
    app = recording_app();
    std::string signature = material().sign(material().good_deb, material().key, c.legacy);
    if (c.base64) {
      write_file(record / "sig", signature);
      sh("(base64 -w0 " + quoted(record / "sig") + " > " + quoted(record / "sig.b64") + ")");
      signature = read_file(record / "sig.b64");
    }
    FakeReply reply = package_reply(material().good_deb);
    // Without a length the server ends the body by closing the connection, and the Started event
    // must then carry a null contentLength.
    reply.send_length = c.send_length;
    Servers servers([&](const std::string& url) { return manifest_json("1.0.2", url, signature); }, reply, record);

    auto found = check(servers.manifest->url("/updates/latest.json"));
    ASSERT_TRUE(found) << found.error();
    const json offer = json::parse(*found);
    EXPECT_EQ(offer["version"], "1.0.2");
    EXPECT_EQ(offer["currentVersion"], "1.0.1");
    EXPECT_EQ(offer["body"], "Fixes");
    auto done = call("download_and_install", {{"rid", offer["rid"]}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, "null");

    ASSERT_TRUE(installed());
    EXPECT_EQ(read_file(record / "installed.deb"), package);
    const std::string given = read_file(record / "installed.log");
    // The log holds one path per line; the first is the package file the installer was given.
    const fs::path given_path = given.substr(0, given.find('\n'));
    EXPECT_TRUE(given_path.is_absolute()) << given;
    EXPECT_FALSE(fs::exists(given_path)) << "the download is removed after the install";

    const auto events = app->event_values();
    // The least possible is Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    for (const auto& [name, payload] : events) {
      EXPECT_EQ(name, UPDATER_PROGRESS_EVENT);
      EXPECT_EQ(payload["rid"], offer["rid"]);
    }
    EXPECT_EQ(events.front().second["event"], "Started");
    if (c.send_length) {
      EXPECT_EQ(events.front().second["contentLength"], package.size());
    } else {
      EXPECT_TRUE(events.front().second["contentLength"].is_null());
    }
    EXPECT_EQ(events.back().second["event"], "Finished");
    std::size_t received = 0;
    // Skips the first and last events, so five events give the Progress events 1 to 3. Their chunk
    // lengths must add up to the package size, which shows that no chunk went unreported or was
    // reported twice.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].second["event"], "Progress");
      received += events[i].second["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, package.size());
    EXPECT_GT(events.size(), 3u) << "a 300 KiB package arrives in more than one chunk";
  }
}

TEST_F(UpdaterFlow, CheckOffersNothingForBadTransportsManifestsAndVersions) {
  // The signature is valid in all cases, so it cannot be the reason for a refusal.
  const std::string signature = material().sign(material().good_deb, material().key);
  struct Case {
    const char* name;
    std::function<std::string(const HttpsFake&)> endpoint;
    std::function<std::string(const std::string& url)> manifest;
    bool trusted;
    bool offers_nothing;  // an answer of none instead of an error
  };
  const auto https = [](const HttpsFake& m) { return m.url("/updates/latest.json"); };
  // The version is copied into the returned function, which outlives this call; the signature can
  // be a reference because it lives as long as the test.
  const auto with = [&](const std::string& version) {
    return [&signature, version](const std::string& url) { return manifest_json(version, url, signature); };
  };
  const auto without = [&](const char* field) {
    return [&signature, field](const std::string& url) {
      // Starts from a complete manifest and removes one field, so the missing field is the only
      // difference.
      json m = json::parse(manifest_json("1.0.2", url, signature));
      m.erase(field);
      return m.dump();
    };
  };
  // "wrong host" reaches the same server as localhost, but the certificate names only 127.0.0.1.
  // "package over plain http" cuts the five letters of "https" from the URL and puts "http" in
  // front of the rest. In the last three rows the manifest is sound but its version is not above
  // 1.0.1, so the answer is null and not an error.
  const Case cases[] = {
      {"plain http", [](const HttpsFake& m) { return "http://127.0.0.1:" + std::to_string(m.port()) + "/updates/latest.json"; },
       with("1.0.2"), true, false},
      {"untrusted certificate", https, with("1.0.2"), false, false},
      {"wrong host", [](const HttpsFake& m) { return "https://localhost:" + std::to_string(m.port()) + "/updates/latest.json"; },
       with("1.0.2"), true, false},
      {"not JSON", https, [](const std::string&) { return std::string("<html>maintenance</html>"); }, true, false},
      {"not an object", https, [](const std::string&) { return std::string("[\"1.0.2\"]"); }, true, false},
      {"no version", https, without("version"), true, false},
      {"no url", https, without("url"), true, false},
      {"no signature", https, without("signature"), true, false},
      {"version not semantic", https, with("1.0"), true, false},
      {"package over plain http", https,
       [&](const std::string& url) { return manifest_json("1.0.2", "http" + url.substr(5), signature); }, true, false},
      {"equal version", https, with("1.0.1"), true, true},
      {"older version", https, with("1.0.0"), true, true},
      {"older pre-release of the next", https, with("1.0.1-rc.1"), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Servers servers(c.manifest, package_reply(material().good_deb), record);
    // Must come after the Servers constructor, which points the variable at the joint bundle. Now
    // only the package server's certificate is trusted, and the manifest server's is not.
    if (!c.trusted) ::setenv("SSL_CERT_FILE", servers.package->cert_file().c_str(), 1);
    auto found = check(c.endpoint(*servers.manifest));
    if (c.offers_nothing) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, "null");
    } else {
      ASSERT_FALSE(found) << *found;
      EXPECT_FALSE(found.error().empty());
    }
    EXPECT_TRUE(servers.package->requests().empty()) << "nothing is downloaded";
    EXPECT_FALSE(installed());
  }
}

TEST_F(UpdaterFlow, InstallFailuresInstallNothing) {
  const auto& m = material();
  const std::string good = m.sign(m.good_deb, m.key);
  struct Case {
    const char* name;
    std::string signature;
    FakeReply package;
    fs::path installer;
    const char* error;  // part of the error text the page shows after "Update failed: "
  };
  std::string tampered_package = read_file(m.good_deb);
  // Flips one bit in the middle of the package; its size stays the same, so only the content gives
  // the change away.
  tampered_package[tampered_package.size() / 2] ^= 1;
  std::string forged_comment = good;
  // The search text is 18 characters long, so the x lands right after the label, inside the
  // comment. Its leading line break keeps it from matching the end of "untrusted comment: " in the
  // first line.
  forged_comment.insert(forged_comment.find("\ntrusted comment: ") + 18, "x");
  FakeReply truncated = package_reply(m.good_deb);
  // The full size has to be taken before the body is cut. The server then announces the whole
  // package, sends half of it and closes.
  truncated.declared_length = truncated.body.size();
  truncated.body.resize(truncated.body.size() / 2);
  // For the older package and the one of another program the manifest still claims 1.0.2 and the
  // signature is valid, so the refusal has to come from what the package says about itself. The
  // rows that must fail before the installer use install_ok, which would leave a log if it were
  // run after all.
  const Case cases[] = {
      {"signed with another key", m.sign(m.good_deb, m.other_key), package_reply(m.good_deb), m.install_ok,
       "another key"},
      {"package altered after signing", good, FakeReply{200, tampered_package}, m.install_ok,
       "does not verify with the configured public key"},
      {"trusted comment altered", forged_comment, package_reply(m.good_deb), m.install_ok, "trusted comment"},
      {"not a signature", "untrusted comment: x\nnot base64\n", package_reply(m.good_deb), m.install_ok,
       "not a minisign signature"},
      {"truncated download", good, truncated, m.install_ok, "download of the update failed"},
      {"server error", good, FakeReply{500, "oops", "text/plain"}, m.install_ok, "download of the update failed"},
      {"older package signed validly", m.sign(m.old_deb, m.key), package_reply(m.old_deb), m.install_ok,
       "not newer than the running version"},
      {"package of another program", m.sign(m.other_name_deb, m.key), package_reply(m.other_name_deb), m.install_ok,
       "somethingelse"},
      {"authentication refused", good, package_reply(m.good_deb), m.install_refused, "was not authorized"},
      {"installer failed", good, package_reply(m.good_deb), m.install_broken, "returned an error code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_installer(c.installer);
    Servers servers([&](const std::string& url) { return manifest_json("1.0.2", url, c.signature); }, c.package, record);
    auto done = check_and_install(servers);
    ASSERT_FALSE(done) << "installed although: " << c.name;
    // Looking for a part of the message ties each case to its own reason; any other failure would
    // not match.
    EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
    // Rules out that the case ended at the check, before a package was requested.
    EXPECT_FALSE(done.error().starts_with("check failed")) << done.error();
    EXPECT_FALSE(installed());
  }
}

TEST_F(UpdaterFlow, TheBuiltInPlaceholderKeyAcceptsNoSignature) {
  // Replaces the test key with the one from the build settings; the package, manifest and
  // signature are those of a working update.
  context.config.updater.public_key = configured_updater_settings().public_key;
  const std::string signature = material().sign(material().good_deb, material().key);
  Servers servers([&](const std::string& url) { return manifest_json("1.0.2", url, signature); },
                  package_reply(material().good_deb), record);
  auto done = check_and_install(servers);
  ASSERT_FALSE(done);
  EXPECT_FALSE(installed());
}

TEST_F(UpdaterFlow, RefusesUnknownUpdatesAndOperations) {
  // No check has run, so no rid is known: the cases are a missing rid, a number that was never
  // given out and a text where a number belongs.
  for (const json& args : {json::object(), json{{"rid", 99}}, json{{"rid", "1"}}}) {
    SCOPED_TRACE(args.dump());
    auto done = call("download_and_install", args);
    EXPECT_FALSE(done);
  }
  auto other = call("install_anything");
  ASSERT_FALSE(other);
  // The operation is reported under its full command name, with the plugin's prefix.
  EXPECT_EQ(other.error(), "Command plugin:updater|install_anything not found");
  EXPECT_FALSE(installed());
}

TEST(UpdaterSettingsTest, TheBuildDefaultsAreSafe) {
  const UpdaterSettings s = configured_updater_settings();
  EXPECT_TRUE(s.endpoint.starts_with("https://")) << s.endpoint;
  EXPECT_TRUE(parse_minisign_key(s.public_key)) << "the key setting is a minisign public-key file";
  ASSERT_FALSE(s.installer.empty());
}

TEST(RelaunchTest, NamesTheRunningProgramsFile) {
  // On Linux /proc/self/exe links to the running program's file; canonical() resolves the link to
  // the real path.
  EXPECT_EQ(fs::path(relaunch_path()), fs::canonical("/proc/self/exe"));
}

// The build setting and the bare key line must give the same key bytes and the same key id.
TEST(MinisignTest, ReadsKeysInBothForms) {
  auto from_file = parse_minisign_key(material().key_setting);
  auto from_line = parse_minisign_key(material().key_line);
  ASSERT_TRUE(from_file) << from_file.error();
  ASSERT_TRUE(from_line) << from_line.error();
  EXPECT_EQ(from_file->key, from_line->key);
  EXPECT_EQ(from_file->id, from_line->id);
  for (const char* bad : {"", "not base64!", "RWQ=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_minisign_key(bad));
  }
}

TEST(VersionTest, ComparesBySemanticPrecedence) {
  // Each entry ranks below the next.
  const char* ordered[] = {"0.9.9",       "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",            "1.0.1",
                           "1.0.9",        "1.0.10",       "1.2.0",      "1.10.0",           "2.0.0"};
  // Compares each entry with its neighbour in both directions, 14 pairs for 15 entries. The list
  // holds pairs that plain text order would get wrong: beta.2 before beta.11, 1.0.9 before 1.0.10
  // and 1.2.0 before 1.10.0. It also places 1.0.0-rc.1 below 1.0.0.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    auto a = try_parse_version(ordered[i]);
    auto b = try_parse_version(ordered[i + 1]);
    // Both must have parsed before they are dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_LT(compare_versions(*a, *b), 0);
    EXPECT_GT(compare_versions(*b, *a), 0);
  }
  // A leading v and anything after a plus sign do not affect the comparison, not even behind a
  // pre-release such as rc.1.
  const std::pair<const char*, const char*> equal[] = {{"v1.2.3", "1.2.3"}, {"1.2.3+build.7", "1.2.3"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}};
  for (auto [a, b] : equal) {
    SCOPED_TRACE(std::string(a) + " == " + b);
    EXPECT_EQ(compare_versions(*try_parse_version(a), *try_parse_version(b)), 0);
  }
  for (const char* bad : {"", "1", "1.0", "1.0.x", "1..0", "1.0.0-", "1.0.0-a..b", "1.0.0.0", " 1.0.0", "-1.0.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(try_parse_version(bad));
  }
}

}  // namespace
}  // namespace brindlex::shell
