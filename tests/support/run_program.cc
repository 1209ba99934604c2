/*
 * Runs a program as a child process and collects its output and status, and gives tests temporary
 * folders and whole-file reads and writes. RunProgram gathers the environment before the fork; the
 * child redirects its three standard streams and executes the program, while the parent reads the
 * pipes to their end and only then waits for the status.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fit::testing {

namespace {

// Reads both pipes in turn as data arrives: emptying one first could hang, with the child blocked
// on the other, full pipe. A negative outFd means there is no output pipe. Each descriptor is
// closed here at its end or on a read error.
void Drain(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = (outFd >= 0) + (errFd >= 0);
  if (outFd < 0) fds[0].fd = -1;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll passes over an entry with a negative descriptor.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

// An ignored signal stays ignored across execve, so without this the program would inherit that
// from the test process.
void DefaultBreakSignals() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, SIG_DFL);
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::vector<std::string>& env,
                      const std::string& stdoutPath) {
  int outPipe[2] = {-1, -1};
  int errPipe[2];
  if (stdoutPath.empty() && ::pipe(outPipe) != 0) throw std::runtime_error("pipe");
  if (::pipe(errPipe) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  for (const auto& extra : env) envStrings.push_back(extra);
  const pid_t pid = ::fork();
  if (pid == 0) {
    DefaultBreakSignals();
    // _exit leaves the parent's copied stdio buffers unflushed and its exit handlers unrun. 126
    // reports a folder that could not be entered, 127 a failed execve.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (stdoutPath.empty()) {
      ::dup2(outPipe[1], STDOUT_FILENO);
    } else {
      const int fd = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
    }
    ::dup2(errPipe[1], STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // While the parent holds a write end open, read never reports the end and Drain would not
  // return.
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProgramRun run;
  Drain(outPipe[0], errPipe[0], run.out, run.err);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A child ended by a signal gives 128 plus its number, so SIGINT (2) gives 130.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

ScopedTempDir::ScopedTempDir() {
  const char* root = std::getenv("TMPDIR");
  std::string pattern =
      std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/fit-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  // Made absolute because TMPDIR may be relative and RunProgram changes the child's folder.
  path_ = std::filesystem::absolute(pattern).string();
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string BuildDir() { return FIT_BUILD_DIR; }

}  // namespace fit::testing
