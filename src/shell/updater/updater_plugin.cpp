/*
 * Offers the updater to the page as two operations, "check" and "download_and_install". A check
 * runs on the blocking pool, stores the offer it finds under a new id and answers with that id;
 * the page later names the id to install that offer. The install also runs on the pool, sends
 * progress events through the app, and queues its final answer on the main loop behind them. One
 * UpdaterState is shared by the handler and the pool jobs, which keep it alive through their
 * shared_ptr copies.
 */
#include "shell/updater/updater_plugin.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <glib.h>

#include "runtime/runtime.h"
#include "shell/updater/updater.h"

namespace brindlex::shell {

namespace {

// Offers found by a check, by the id the page got for them; downloads never take a URL from the page.
struct UpdaterState {
  // Guards `offers` and `next_id`; `installing` is atomic and used without it.
  std::mutex mutex;
  // Entries stay after an install attempt, so the page can retry a failed one with the same id.
  std::map<uint64_t, UpdateOffer> offers;
  uint64_t next_id = 1;
  std::atomic<bool> installing{false};
};

// The package information has no pre-release part, so the running program counts as a release:
// with 1.2.3 running, an offer of 1.2.3-rc.1 is not newer.
Version running_version(const AppContext& context) {
  const SemVer& v = context.package_info.version;
  return Version{v.major, v.minor, v.patch, {}};
}

// Fills in the program's own package name when none is configured, so that the updater can compare
// it with the downloaded package.
UpdaterSettings settings_for(const AppContext& context) {
  UpdaterSettings s = context.config.updater;
  if (s.package_name.empty()) s.package_name = context.package_info.package_name;
  return s;
}

// The shell drains events from an idle source of the main loop; an answer queued behind them there
// cannot overtake the progress reports that came before it.
void answer_after_events(Responder respond, Answer answer) {
  using Job = std::pair<Responder, Answer>;
  // The idle source receives a heap-allocated job. Its callback takes ownership, answers once and
  // removes the source.
  g_idle_add(
      [](gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        job->first(std::move(job->second));
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(respond), std::move(answer)));
}

std::string version_text(const Version& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

void check(PluginCall& call, const std::shared_ptr<UpdaterState>& state) {
  // The job gets copies of the settings, version and responder, since it runs apart from this call
  // and must not use `call`.
  Status submitted = blocking_pool_submit([state, settings = settings_for(call.context), current = running_version(call.context),
                        respond = call.respond](uint64_t) {
    auto found = check_for_update(settings, current);
    if (!found) return respond(fail(found.error()));
    if (!*found) return respond(answer_null());
    uint64_t id = 0;
    {
      std::lock_guard lock(state->mutex);
      id = state->next_id++;
      state->offers[id] = **found;
    }
    const UpdateOffer& offer = **found;
    nlohmann::ordered_json out{{"rid", id},
                               {"version", offer.version},
                               {"currentVersion", version_text(current)},
                               {"date", offer.pub_date.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(offer.pub_date)},
                               {"body", offer.notes.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(offer.notes)}};
    // Invalid UTF-8 is replaced rather than making dump throw.
    respond(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
  if (!submitted) call.respond(fail(internal_error_text(submitted.error())));
}

void download_and_install(PluginCall& call, const std::shared_ptr<UpdaterState>& state) {
  auto rid = call.args.find("rid");
  // A negative, fractional or text id is refused here, so the conversion below is exact.
  if (rid == call.args.end() || !rid->is_number_unsigned()) return call.respond(fail("no update was named (rid)"));
  const uint64_t id = rid->get<uint64_t>();
  UpdateOffer offer;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->offers.find(id);
    if (it == state->offers.end()) return call.respond(fail("no such update: " + std::to_string(id)));
    // Copied under the lock, so the long download runs without holding it.
    offer = it->second;
  }
  // exchange sets the flag and returns its old value in one step, so of two simultaneous requests
  // only one goes on. Every path after this has to clear the flag again.
  if (state->installing.exchange(true)) return call.respond(fail("an update is already being installed"));
  Status submitted = blocking_pool_submit([state, id, offer = std::move(offer), settings = settings_for(call.context),
                        current = running_version(call.context), respond = call.respond, app = call.app](uint64_t) {
    const auto emit = [&](nlohmann::ordered_json payload) {
      if (app) app->emit(UPDATER_PROGRESS_EVENT, payload.dump());
    };
    DownloadReports reports;
    // The callbacks capture locals by reference, which holds because the install call below
    // returns before those locals end.
    reports.started = [&](std::optional<uint64_t> total) {
      emit({{"rid", id}, {"event", "Started"}, {"contentLength", total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json()}});
    };
    reports.chunk = [&](std::size_t n) { emit({{"rid", id}, {"event", "Progress"}, {"chunkLength", n}}); };
    reports.finished = [&] { emit({{"rid", id}, {"event", "Finished"}}); };
    // The qualifier selects the updater's function instead of this file's overload taking a
    // PluginCall.
    auto st = shell::download_and_install(settings, current, offer, reports);
    // Cleared before the answer is queued, so a page that retries on receiving a failure is not
    // refused as busy.
    state->installing = false;
    answer_after_events(respond, st ? answer_null() : Answer(fail(st.error())));
  });
  // The job will not run in this case, so the flag is cleared here; otherwise later installs would
  // be refused.
  if (!submitted) {
    state->installing = false;
    call.respond(fail(internal_error_text(submitted.error())));
  }
}

}  // namespace

Plugin updater_plugin() {
  // Created once per plugin and captured by the handler, so ids from a check remain known to later
  // calls.
  auto state = std::make_shared<UpdaterState>();
  return Plugin{"updater", [state](PluginCall& call) {
                  if (call.op == "check") return check(call, state);
                  if (call.op == "download_and_install") return download_and_install(call, state);
                  call.respond(fail("Command plugin:updater|" + call.op + " not found"));
                }};
}

}  // namespace brindlex::shell
