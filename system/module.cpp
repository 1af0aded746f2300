#include "system/module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace kudocard {

std::string module_directory() {
    // The path of the running executable as the kernel knows it: neither argv[0] nor the
    // PATH, which whoever starts the program chooses.
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        throw ModuleUnavailable(
            std::string("cannot find the program's own file (/proc/self/exe: ") +
            std::strerror(errno) + ")");
    // That path has no symbolic links left in it, so ".." can be taken away as written.
    const std::filesystem::path program(std::string(path, static_cast<std::size_t>(length)));
    return (program.parent_path() / KUDOCARD_MODULES_FROM_PROGRAM).lexically_normal().string();
}

void* find_module_entry(const std::string& name, const char* entry) {
    // dlopen and dlsym are thread-safe, but dlerror's message belongs to the thread and the
    // last call: one load at a time keeps the message with its load.
    static std::mutex loading;
    const std::lock_guard<std::mutex> hold(loading);
    const std::string path = module_directory() + "/" + name + ".so";
    // Loaded once for the run and never unloaded: objects made by the module live until the end.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        throw ModuleUnavailable(why ? why : path + ": cannot be loaded");
    }
    ::dlerror();
    void* address = ::dlsym(module, entry);
    if (address == nullptr) throw ModuleUnavailable(path + ": has no entry point " + entry);
    return address;
}

}  // namespace kudocard
