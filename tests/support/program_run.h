// Running the built programs from a test: where they are, and one run with its exit status and
// both output streams captured.
#ifndef TESTS_SUPPORT_PROGRAM_RUN_H
#define TESTS_SUPPORT_PROGRAM_RUN_H

#include <sys/wait.h>
#include <unistd.h>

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
// test instead of stalling the suite.
inline ProgramRun run_program(const std::string &dir, const std::string &program,
                              const std::vector<std::string> &args, const std::string &stdin_path = "",
                              int time_limit_seconds = 0) {
  const std::string out = dir + "/.run.out", err = dir + "/.run.err";
  std::string cmd = "cd ";
  cmd.append(shell_quote(dir)).append(" && ");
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
