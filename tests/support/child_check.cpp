/*
 * Runs a check in a forked child and turns the child's wait status into an assertion result. The
 * exit code carries the verdict: 0 for passed, 1 for failed, 3 for a user switch that did not
 * work. Death by SIGALRM is reported as the time limit running out.
 */
#include "support/child_check.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {
constexpr int kCouldNotBecomeUser = 3;
}  // namespace

testing::AssertionResult holds_in_child(const std::function<void()> &check, int time_limit_seconds,
                                        const uid_t *user) {
  // Flushed before the fork, or output still buffered would be copied into the child and printed
  // twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return testing::AssertionFailure() << "could not fork";
  if (child == 0) {
    // Groups change first: once setuid has given up root, the process may no longer change them.
    if (user != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(*user)) != 0 || setuid(*user) != 0)) {
      _exit(kCouldNotBecomeUser);
    }
    // The default action of the alarm ends the child wherever it waits.
    alarm(static_cast<unsigned>(time_limit_seconds));
    check();
    std::fflush(nullptr);
    // _exit skips the exit handlers inherited from the parent, so the flush above is explicit.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return testing::AssertionFailure() << "lost the child";
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    return testing::AssertionFailure() << "had not ended after " << time_limit_seconds << " s";
  if (!WIFEXITED(status)) return testing::AssertionFailure() << "ended by signal " << WTERMSIG(status);
  switch (WEXITSTATUS(status)) {
    case 0:
      return testing::AssertionSuccess();
    case kCouldNotBecomeUser:
      return testing::AssertionFailure() << "could not become user " << *user;
    default:
      return testing::AssertionFailure() << "failed in the child (see above)";
  }
}

const uid_t *permission_bound_user() {
  static const uid_t unprivileged = kUnprivilegedUser;
  return geteuid() == 0 ? &unprivileged : nullptr;
}
