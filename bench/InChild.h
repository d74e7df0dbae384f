// Runs work in a child process of its own and waits for it.
//
// A child's peak resident memory, as getrusage reports it, includes the peak of the process it
// was spawned from (Linux keeps the high-water mark across exec), so a benchmark that spawns the
// program it measures must not itself grow first: what it prepares, it prepares in a child.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace inchild {

// True when work returned true in the child.
inline bool Run(const std::function<bool()>& work) {
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs this program again for the benchmark named name alone. The child finds the write end of
// a pipe in the variable fdVariable and writes its outcome there; variables are set for it too,
// and every inherited variable that begins with ownPrefix is left out. Standard output goes to
// /dev/null, and standard error as well when quiet. False when the child could not be run or
// gave no outcome.
template <class Outcome>
bool RunBenchmark(const std::string& name, const char* fdVariable, const char* ownPrefix,
                  std::vector<std::string> variables, bool quiet, Outcome& o) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string filter = "--benchmark_filter=^" + name + "/";
    variables.push_back(std::string(fdVariable) + "=" + std::to_string(fds[1]));
    for (char** e = environ; *e != nullptr; e++)
        if (std::strncmp(*e, ownPrefix, std::strlen(ownPrefix)) != 0)
            variables.emplace_back(*e);
    std::vector<char*> envp, argv = {const_cast<char*>("bench"), const_cast<char*>(filter.c_str()), nullptr};
    for (std::string& e : variables)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    bool ok = false;
    if (spawned == 0) {
        ok = read(fds[0], &o, sizeof o) == ssize_t(sizeof o);
        int status = 0;
        waitpid(child, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    close(fds[0]);
    return ok;
}

} // namespace inchild
