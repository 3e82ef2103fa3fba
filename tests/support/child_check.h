// Checks run in a forked child process: to give up root for an unprivileged user, whose
// permissions bind where root's do not, and to let a call that would wait forever end at a time
// limit instead of stalling the test.
#ifndef TESTS_SUPPORT_CHILD_CHECK_H
#define TESTS_SUPPORT_CHILD_CHECK_H

#include <sys/types.h>

#include <functional>

#include <gtest/gtest.h>

// The user (and group) the unprivileged checks of a process running as root take on.
inline constexpr uid_t kUnprivilegedUser = 65534;

// Runs check in a forked child, which first becomes user (as its group too, with no
// supplementary groups) when one is given. Success when every assertion of check held; the
// failure says whether the child could not become the user, failed an assertion (printed by
// the child), or had not ended after time_limit_seconds (it is then killed).
testing::AssertionResult holds_in_child(const std::function<void()> &check, int time_limit_seconds,
                                        const uid_t *user = nullptr);

// The user whose permissions a check should run under: kUnprivilegedUser for a process running
// as root, none (the process's own) otherwise.
const uid_t *permission_bound_user();

#endif
