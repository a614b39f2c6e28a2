/*
 * Wraps one dlopen handle: open loads a library by path with its symbols kept local, findLoaded
 * reopens a library already mapped by matching file names, and the handle is released once, by
 * close or the destructor.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

namespace jorvalen::native {
namespace {

// Carries the prefix into the callback and brings back the full path of the first match.
struct LoadedSearch {
    std::string_view prefix;
    std::string path;
};

// Returning 1 stops dl_iterate_phdr at the first object whose last path part starts with the
// prefix; nameless entries, like the main program, are skipped.
int matchLoaded(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<LoadedSearch*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
    std::string_view path(info->dlpi_name);
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!name.starts_with(search->prefix)) return 0;
    search->path = path;
    return 1;
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path, std::string* why) {
    // dlopen takes an empty path for the program itself, which is no library at all.
    if (path.empty()) {
        if (why != nullptr) *why = "no library path given";
        return nullptr;
    }
    // Local binding keeps llama.cpp's symbols out of the helper's own namespace.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (why != nullptr) {
            const char* reason = ::dlerror();
            *why = reason != nullptr ? reason : "the loader gives no reason";
        }
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::findLoaded(std::string_view fileNamePrefix) {
    LoadedSearch search{fileNamePrefix, {}};
    if (::dl_iterate_phdr(matchLoaded, &search) == 0) return nullptr;
    // RTLD_NOLOAD takes a reference to the object already mapped and never loads one, so this
    // returns null if the object was unloaded in between.
    void* handle = ::dlopen(search.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() {
    close();
}

void* DynamicLibrary::symbol(const char* name) const {
    return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

std::string DynamicLibrary::folder() const {
    link_map* map = nullptr;
    if (handle_ == nullptr || ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr) {
        return {};
    }
    std::error_code error;
    // l_name may be relative to the working directory, so it is made absolute before its parent is
    // taken.
    std::filesystem::path file = std::filesystem::absolute(map->l_name, error);
    if (error) return {};
    return file.parent_path().string();
}

void DynamicLibrary::close() {
    // Clearing the handle makes a second close do nothing and makes symbol return null.
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace jorvalen::native
