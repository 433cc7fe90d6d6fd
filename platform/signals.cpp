// SIGPIPE, the Ctrl-C thread and the process's sudden end.
#include "platform/signals.h"

#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace kavo {
namespace {

std::mutex handler_mutex;
std::function<void()> int_handler;
std::mutex start_mutex;
bool int_thread_running = false;

sigset_t int_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

void int_thread_body()
{
    sigset_t set = int_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0 || sig != SIGINT)
            continue;
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(handler_mutex);
            fn = int_handler;
        }
        if (!fn)
            continue;
        try {
            fn();
        } catch (...) {
            // A handler that gave up loses this Ctrl-C only.
        }
    }
}

} // namespace

void signals_ignore_pipe()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

void signals_block_int()
{
    sigset_t set = int_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A host started in the background of a shell inherits SIGINT ignored,
    // which would throw away the console's Ctrl-C before the waiting thread
    // sees it. Blocked everywhere, the default action never runs.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGINT, &dfl, nullptr);
}

void signals_set_int_handler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> g(handler_mutex);
    int_handler = std::move(handler);
}

bool signals_start_int_thread()
{
    std::lock_guard<std::mutex> g(start_mutex);
    if (!int_thread_running)
        int_thread_running = thread_start(int_thread_body);
    return int_thread_running;
}

void kill_self()
{
    for (;;)
        ::kill(::getpid(), SIGKILL);
}

} // namespace kavo
