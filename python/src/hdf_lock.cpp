#include "hdf_lock.h"

#include <pthread.h>

#include <atomic>
#include <new>
#include <set>

#include "families.h"
#include "quorvel.h"

namespace quorvel_python {
namespace {

// Never destroyed: handles may be released while the interpreter exits.
std::mutex *the_mutex = new std::mutex;
// The handles, under a lock of their own: they are made under the HDF4 lock
// and released without it.  Order: the HDF4 lock first.
std::mutex *handles_mutex = new std::mutex;
std::set<Handle *> *handles = new std::set<Handle *>;
// Reports arrive on the thread whose library call makes them.
thread_local std::string report_text;
std::atomic<bool> forked_child{false};

void before_fork() {
    the_mutex->lock();
    handles_mutex->lock();
}
void after_fork_parent() {
    handles_mutex->unlock();
    the_mutex->unlock();
}
// Async-signal-safe only: the cleanup itself waits for the child's first call.
void after_fork_child() {
    handles_mutex->unlock();
    the_mutex->unlock();
    forked_child.store(true);
}

void collect_report(const char *text, size_t length, void * /*user*/) {
    report_text.append(text, length);
}

}  // namespace

Handle::Handle() {
    std::lock_guard<std::mutex> guard(*handles_mutex);
    handles->insert(this);
}

Handle::~Handle() {
    std::lock_guard<std::mutex> guard(*handles_mutex);
    handles->erase(this);
}

long live_handles() {
    std::lock_guard<std::mutex> guard(*handles_mutex);
    return static_cast<long>(handles->size());
}

std::mutex &hdf_mutex() {
    return *the_mutex;
}

void begin_call() {
    report_text.clear();
    if (forked_child.exchange(false)) {
        std::lock_guard<std::mutex> guard(*handles_mutex);
        for (Handle *handle : *handles) handle->after_fork();
        report_text.clear();
    }
}

std::string take_reports() {
    std::string text;
    text.swap(report_text);
    return text;
}

void init_hdf_lock() {
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    // Reports become the messages of exceptions; nothing is printed.
    quorvel_set_report_handler(collect_report, nullptr);
}

}  // namespace quorvel_python
