// A shared library opened at run time, and its functions bound by name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace jorvalen::native {

class DynamicLibrary {
  public:
    /// Opens the library at `path` (its own dependencies are found through its run path, which
    /// for llama.cpp is its own folder). Null when it cannot be loaded or `path` is empty; then
    /// `why`, when given, receives the loader's reason.
    static std::unique_ptr<DynamicLibrary> open(const std::string& path, std::string* why = nullptr);

    /// A library already loaded into the process whose file name starts with `fileNamePrefix`,
    /// without loading anything. Null when none is loaded.
    static std::unique_ptr<DynamicLibrary> findLoaded(std::string_view fileNamePrefix);

    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    /// The address of the exported function `name`, or null when there is none.
    void* symbol(const char* name) const;

    /// Binds `name` into `function`; false when it is not exported.
    template <class Function>
    bool bind(Function& function, const char* name) const {
        function = reinterpret_cast<Function>(symbol(name));
        return function != nullptr;
    }

    /// The folder holding the loaded file, "" when the loader cannot tell.
    std::string folder() const;

    /// Releases the library now; later calls through its functions are invalid. Idempotent.
    void close();

  private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace jorvalen::native
