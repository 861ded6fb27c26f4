/*
 * Runs other programs for the tests and collects what they print and how they end. One path
 * captures both output streams through pipes and returns once the program has exited; the other
 * sends them to files and returns a pid at once, to be handed later to the wait function. Both
 * share one spawn helper, which consumes the file actions they prepare. Small text helpers split
 * output into lines and load files.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace qvn::testing {
namespace {

// pipe() with both ends closed on exec (macOS has no pipe2). The tests spawn from one thread, so
// no other spawn can inherit an end between the two calls.
bool cloexec_pipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
  }
  return true;
}

// Starts the program with its arguments and the file actions given (destroyed here); -1 when
// it could not start.
pid_t spawn_program(const std::string &path, const std::vector<std::string> &args,
                    posix_spawn_file_actions_t &actions) {
  // The array borrows the strings' own storage, so path and args must outlive the spawn call; the
  // null entry ends the list.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno, so anything but 0 means no
  // child.
  return spawned == 0 ? pid : -1;
}

}  // namespace

ProgramRun run_program(const std::string &path, const std::vector<std::string> &args,
                       const std::string &stdin_path) {
  int out_pipe[2], err_pipe[2];
  if (!cloexec_pipe(out_pipe) || !cloexec_pipe(err_pipe)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  // The copies made by dup2 lose the close-on-exec flag, so the child keeps 1 and 2 while the
  // original pipe ends vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  const pid_t pid = spawn_program(path, args, actions);
  // While the parent holds a write end, the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + path);
  }

  ProgramRun run;
  // Both pipes are drained together: a child blocked on a full stderr pipe would never finish its
  // stdout.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // Death by a signal is reported as in a shell: signal 9 gives 137.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

int start_program(const std::string &path, const std::vector<std::string> &args,
                  const std::string &out_path, const std::string &err_path,
                  const std::string &stdin_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  const pid_t pid = spawn_program(path, args, actions);
  if (pid < 0) throw std::runtime_error("cannot start " + path);
  return pid;
}

int wait_for_program(int pid) {
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qvn::testing
