// The program with the updater pointed at the window test's own server, key and installer stand-in
// (BX_TEST_UPDATE_ENDPOINT, BX_TEST_UPDATE_PUBLIC_KEY, BX_TEST_UPDATE_INSTALLER). Test-only: the
// shipped program reads its updater settings from the build options alone.
#include <cstdlib>

#include "app/run.h"
#include "shell/plugins/system.h"

namespace {
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

int main(int argc, char** argv) {
  brindlex::shell::set_launch_args(argc, argv);
  brindlex::run_with_context_body([](brindlex::EmbeddedAssets assets) {
    brindlex::AppContext ctx = brindlex::generated_context(std::move(assets));
    ctx.config.updater.endpoint = env("BX_TEST_UPDATE_ENDPOINT");
    ctx.config.updater.public_key = env("BX_TEST_UPDATE_PUBLIC_KEY");
    ctx.config.updater.installer = {env("BX_TEST_UPDATE_INSTALLER")};
    return ctx;
  });
}
