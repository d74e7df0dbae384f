#include "cqlmParallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cqlmParallel {

int ProcessorCount() {
    static const int count = [] {
#if defined(__linux__)
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
            return CPU_COUNT(&set);
#endif
        const unsigned n = std::thread::hardware_concurrency();
        return n > 0 ? static_cast<int>(n) : 1;
    }();
    return count;
}

void SteadyHeaps() {
#if defined(__GLIBC__)
    static const bool set = [] {
        // A heap grows by 16 MB more than it needs, and gives memory back once 64 MB are free at
        // its top; blocks up to 32 MB come from the heaps, not from mappings of their own. The
        // last two are where the library's own adjustment ends once large blocks have been
        // freed; setting any of them turns that adjustment off, so all three are set.
        mallopt(M_TOP_PAD, 16 << 20);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)set;
#endif
}

namespace {

// The tasks of one Run, on its caller's stack while it runs.
struct Job {
    const std::function<void(int)>* task;
    int tasks;
    int helpersWanted;
    std::atomic<int> next{0};
    int helpers = 0; // helpers at work on the job (under the pool's lock)
    int done = 0;    // tasks run (under the pool's lock)
    std::condition_variable finished;

    // The first exception a task threw, which Run throws again on the caller's thread once every
    // task has run (the other tasks still run).
    std::mutex failedLock;
    std::exception_ptr failed;

    // Runs the tasks not yet taken; how many.
    int Work() {
        int ran = 0;
        for (int k = next.fetch_add(1, std::memory_order_relaxed); k < tasks;
             k = next.fetch_add(1, std::memory_order_relaxed), ran++) {
            try {
                (*task)(k);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failedLock);
                if (!failed)
                    failed = std::current_exception();
            }
        }
        return ran;
    }
    void ThrowIfFailed() {
        if (failed)
            std::rethrow_exception(failed);
    }
    bool Open() const { return helpers < helpersWanted && next.load(std::memory_order_relaxed) < tasks; }
};

// Helper threads started once, as many as the processors but one, at most 7 (a thread that
// cannot be started is done without), that take the tasks of the Runs going on, the oldest first.
class Pool {
public:
    // Never destroyed: its threads wait for work until the process ends.
    static Pool& Instance() {
        static Pool* pool = new Pool;
        return *pool;
    }

    void Run(Job& job) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_jobs.push_back(&job);
        }
        m_work.notify_all();
        const int ran = job.Work();
        std::unique_lock<std::mutex> lock(m_lock);
        job.done += ran;
        job.finished.wait(lock, [&job] { return job.done == job.tasks && job.helpers == 0; });
        m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), &job));
    }

private:
    std::mutex m_lock;
    std::condition_variable m_work;
    std::vector<Job*> m_jobs;

    // The first Run's caller starts every helper before it takes a task: a thread's start maps its
    // stack and heap, which waits for every page fault in flight, so helpers started while the
    // tasks fill new memory would join one by one over many milliseconds.
    Pool() {
        SteadyHeaps();
        for (int k = std::min(ProcessorCount(), 8) - 1; k > 0; k--) {
            try {
                std::thread([this] { Help(); }).detach();
            } catch (...) {
                break; // no more threads (or no memory for them): the callers do the rest
            }
        }
    }

    Job* OpenJob() const {
        for (Job* j : m_jobs)
            if (j->Open())
                return j;
        return nullptr;
    }

    void Help() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            Job* job = nullptr;
            m_work.wait(lock, [&] { return (job = OpenJob()) != nullptr; });
            job->helpers++;
            lock.unlock();
            const int ran = job->Work();
            lock.lock();
            job->done += ran;
            job->helpers--;
            if (job->done == job->tasks && job->helpers == 0)
                job->finished.notify_all();
        }
    }
};

} // namespace

void Run(int tasks, int threads, const std::function<void(int)>& task) {
    if (tasks <= 0)
        return;
    Job job;
    job.task = &task;
    job.tasks = tasks;
    job.helpersWanted = std::min(threads, tasks) - 1;
    if (job.helpersWanted <= 0)
        job.Work();
    else
        Pool::Instance().Run(job);
    job.ThrowIfFailed();
}

} // namespace cqlmParallel
