// Start-up: the shared records, the shell's hooks, the application context, the event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/log.h"
#include "lib/app.h"

namespace qvn::lib {
namespace {

constexpr size_t kContextStack = size_t{8} * 1024 * 1024;

struct ContextJob {
  Result<shell::AppContext> (*build)() = nullptr;
  std::optional<Result<shell::AppContext>> built;
};

void *build_context_thread(void *arg) {
  auto *job = static_cast<ContextJob *>(arg);
  job->built.emplace(job->build());
  return nullptr;
}

// Builds the context on a short-lived thread with an 8 MiB stack and waits for it. Returns
// false, after saying why, when the thread cannot be created.
bool build_context_on_big_stack(ContextJob &job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    log_line(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace

int run_with(shell::Shell &shell, const RunParts &parts, const RunOptions &options) {
  auto capture = std::make_shared<CaptureState>();  // enabled from the start
  auto dpi = std::make_shared<DpiState>();

  shell.manage(AppState{capture, dpi});
  // The hook owns the second pair of references until it has run.
  shell.set_setup_hook(make_setup_hook(capture, dpi, parts.starters));
  capture.reset();
  dpi.reset();
  shell::CommandDispatcher dispatcher = make_command_dispatcher(parts.sources);
  if (options.wrap_dispatcher) dispatcher = options.wrap_dispatcher(std::move(dispatcher));
  shell.set_command_dispatcher(std::move(dispatcher));

  ContextJob job{parts.build_context, std::nullopt};
  if (!build_context_on_big_stack(job)) return 101;
  if (!job.built->ok()) {
    log_line("generated application context failed during creation: " + job.built->error());
    return 101;
  }
  const shell::AppContext &context = job.built->value();

  const shell::RunOutcome outcome = shell.run(context);
  switch (outcome.status) {
    case shell::RunOutcome::Status::Ended: return 0;
    case shell::RunOutcome::Status::StartFailed:
      log_line("error while running Quorvane: " + outcome.error);
      return 101;
    case shell::RunOutcome::Status::SetupFailed:
      log_line("Failed to setup app: error encountered during setup hook: " + outcome.error);
      return 101;
  }
  return 101;
}

}  // namespace qvn::lib
