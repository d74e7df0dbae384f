// Runs work in a child process of its own and waits for it.
//
// A child's peak resident memory, as getrusage reports it, includes the peak of the process it
// was spawned from (Linux keeps the high-water mark across exec), so a benchmark that spawns the
// program it measures must not itself grow first: what it prepares, it prepares in a child.
#pragma once

#include <cstdlib>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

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

} // namespace inchild
