// Stands in for a llama.cpp library in the thread checker's own test: built without
// instrumentation, under the file names of the libraries the suppressions name, it does what they
// do to the project. It calls the project's callback on a thread of its own and on the caller's at
// once, as a decode calls its abort callback, and its "kernel" copies one buffer on both threads
// through memcpy, synchronised in a way the checker cannot see.
#include <pthread.h>

#include <cstring>

namespace {

using Callback = void (*)(void*);

struct Call {
    Callback callback;
    void* data;
};

char source[4096];
char shared[4096];
// Read through a volatile so that the compiler keeps the calls to memcpy, which the checker sees.
volatile std::size_t sharedSize = sizeof shared;

}  // namespace

// The library's own copy, named as the build says: like ggml's compute kernels, whose frames a
// suppression hides by name, in the CPU variant's stand-in; a name of no suppression in llama's,
// which only its file's line may hide.
extern "C" __attribute__((visibility("default"), noinline)) void JORVALEN_STAND_IN_KERNEL() {
    std::memcpy(shared, source, sharedSize);
    // Not a tail call: the kernel's frame stays on the stack under memcpy, as in ggml's.
    asm volatile("" ::: "memory");
}

namespace {

void* onOwnThread(void* argument) {
    const Call* call = static_cast<const Call*>(argument);
    if (call->callback != nullptr) call->callback(call->data);
    JORVALEN_STAND_IN_KERNEL();
    return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int jorvalen_stand_in_run(Callback callback, void* data) {
    Call call{callback, data};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, onOwnThread, &call) != 0) return 1;
    JORVALEN_STAND_IN_KERNEL();
    if (callback != nullptr) callback(data);
    return pthread_join(thread, nullptr) == 0 ? 0 : 1;
}
