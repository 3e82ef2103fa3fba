// Runs a program built next to the tests (in <build>/bin) in a given directory and captures its
// exit status and both output streams. A program that runs longer than the time limit is
// killed and reported as timed out, so a hang fails the test instead of stalling the suite.
#ifndef VELL_TESTS_SUPPORT_PROGRAM_RUNNER_H
#define VELL_TESTS_SUPPORT_PROGRAM_RUNNER_H

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vell_test {

struct ProgramResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  bool timed_out = false;
  std::string out, err;
};

// <build>/bin/<name>, found from this test's own path (<build>/tests/<test>).
inline std::string built_program(const std::string &name) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "bin" / name).string();
}

inline std::string read_whole_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs program with args in directory dir; standard input comes from stdin_path (or
// /dev/null when empty).
inline ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                                 const std::string &dir, const std::string &stdin_path = "",
                                 int time_limit_seconds = 60) {
  ProgramResult result;
  char out_name[] = "/tmp/vell-run-out-XXXXXX";
  char err_name[] = "/tmp/vell-run-err-XXXXXX";
  const int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    if (in_fd < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wait_status = 0;
  // Polled in short steps: most runs end within milliseconds.
  for (long waited_ms = 0;; waited_ms += 2) {
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) break;
    if (waited_ms >= time_limit_seconds * 1000L) {
      kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      result.timed_out = true;
      break;
    }
    usleep(2000);
  }
  if (!result.timed_out && WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  close(out_fd);
  close(err_fd);
  result.out = read_whole_file(out_name);
  result.err = read_whole_file(err_name);
  unlink(out_name);
  unlink(err_name);
  return result;
}

}  // namespace vell_test

#endif
