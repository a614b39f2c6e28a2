// Runs a stand-in library (StandInLibrary.cpp) under the thread checker with the suppressions
// compiled into every instrumented program: callback-race LIBRARY callback|library.
// "callback" hands it a callback that counts without a lock, a race in the project's own code that
// the checker must still report although the library calls it; "library" hands it none, so only
// the library's own copies meet, which the suppressions hide.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

int unguardedCount = 0;

void countWithoutLock(void*) { ++unguardedCount; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "callback") != 0 && std::strcmp(argv[2], "library") != 0)) {
        std::fprintf(stderr, "usage: jorvalen-thread-checker-stand-in LIBRARY callback|library\n");
        return 2;
    }
    // Opened at run time, as the helpers open llama.cpp.
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], ::dlerror());
        return 1;
    }
    using Run = int (*)(void (*)(void*), void*);
    const auto run = reinterpret_cast<Run>(::dlsym(library, "jorvalen_stand_in_run"));
    if (run == nullptr || run(std::strcmp(argv[2], "callback") == 0 ? countWithoutLock : nullptr, nullptr) != 0) {
        std::fprintf(stderr, "the stand-in library %s did not run\n", argv[1]);
        return 1;
    }
    std::printf("counted %d\n", unguardedCount);
    return 0;
}
