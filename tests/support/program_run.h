// Running the built programs from a test: where they are, and one run with its exit status and
// both output streams captured.
#ifndef TESTS_SUPPORT_PROGRAM_RUN_H
#define TESTS_SUPPORT_PROGRAM_RUN_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not exit normally
  bool timed_out = false;  // killed at the time limit
  std::string out, err;
};

// build/bin/<name>, found from this test executable (build/tests/<test>).
inline std::string program_path(const std::string &name) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "bin" / name).string();
}

inline std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Single-quoted for the shell.
inline std::string shell_quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q.append("'\\''");
    else
      q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

// Runs program with args in directory dir; output is captured through files in dir (named
// .run.out and .run.err). Standard input comes from stdin_path when it is given. With a time
// limit, a run that takes longer is killed and reported as timed out, so that a hang fails the
// test instead of stalling the suite. env holds NAME=value settings for the program's
// environment.
inline ProgramRun run_program(const std::string &dir, const std::string &program,
                              const std::vector<std::string> &args, const std::string &stdin_path = "",
                              int time_limit_seconds = 0, const std::vector<std::string> &env = {}) {
  const std::string out = dir + "/.run.out", err = dir + "/.run.err";
  std::string cmd = "cd ";
  cmd.append(shell_quote(dir)).append(" && ");
  for (const std::string &setting : env) {
    const size_t eq = setting.find('=');
    cmd.append(setting.substr(0, eq + 1)).append(shell_quote(setting.substr(eq + 1))).append(" ");
  }
  if (time_limit_seconds > 0) cmd.append("timeout -s KILL ").append(std::to_string(time_limit_seconds)).append(" ");
  cmd.append(shell_quote(program_path(program)));
  for (const std::string &a : args) cmd.append(" ").append(shell_quote(a));
  if (!stdin_path.empty()) cmd.append(" <").append(shell_quote(stdin_path));
  cmd.append(" >").append(shell_quote(out)).append(" 2>").append(shell_quote(err));
  ProgramRun r;
  const int raw = std::system(cmd.c_str());
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  // timeout exits 128 + 9 when it had to kill the program.
  r.timed_out = time_limit_seconds > 0 && r.status == 137;
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

// settings (VELL_SHIM_ NAME=value texts) with what puts the I/O shim (tests/support/io_shim.cpp)
// in front of a program's C library, for run_program's env.
inline std::vector<std::string> with_io_shim(std::vector<std::string> settings) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  settings.push_back("LD_PRELOAD=" + (self.parent_path() / "libvell_io_shim.so").string());
  // A sanitizer runtime would otherwise refuse a library loaded ahead of it.
  const char *asan = std::getenv("ASAN_OPTIONS");
  settings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  return settings;
}

// Runs program with args in directory dir with its standard output into a pipe that this side
// closes after reading keep bytes (or at the program's end), its standard error into
// dir/.run.err. Killed and reported as timed out when it has not ended time_limit_seconds after
// that.
inline ProgramRun run_into_closed_pipe(const std::string &dir, const std::string &program,
                                       const std::vector<std::string> &args, size_t keep,
                                       int time_limit_seconds = 60) {
  const std::string err_path = dir + "/.run.err", path = program_path(program);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fds[1], 1);
    dup2(err, 2);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::vector<char> buffer(keep);
  size_t got = 0;
  while (got < keep) {
    const ssize_t n = read(fds[0], buffer.data() + got, keep - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  ProgramRun r;
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; (ended = waitpid(pid, &status, WNOHANG)) == 0 && waited < time_limit_seconds * 10; waited++)
    usleep(100000);
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    r.timed_out = true;
  } else {
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.err = read_text(err_path);
  return r;
}

// True when text holds line as a whole line.
inline bool has_line(const std::string &text, const std::string &line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

inline size_t count_of(const std::string &text, const std::string &piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

#endif
