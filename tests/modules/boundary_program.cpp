// Exceptions across a module's interface, with the program and the module linked as the real
// ones are (each with its own C++ runtime): one thrown in the module is caught in the
// program, and one thrown in the program passes through the module's frames to the program.
// Exits 0 when both are caught; a broken unwinder ends in std::terminate instead.
#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace {

void throw_in_program() { throw std::logic_error("thrown in the program"); }

bool caught(void (*call)(), std::string_view want) {
    try {
        call();
    } catch (const std::exception& error) {
        return std::string_view(error.what()) == want;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 2;
    }
    static auto* thrower = reinterpret_cast<void (*)()>(::dlsym(module, "boundary_throw"));
    static auto* caller = reinterpret_cast<void (*)(void (*)())>(::dlsym(module, "boundary_call"));
    if (thrower == nullptr || caller == nullptr) return 2;
    const bool from_module = caught(thrower, "thrown in the module");
    const bool through_module = caught([] { caller(throw_in_program); }, "thrown in the program");
    std::printf("thrown in the module, caught in the program: %s\n", from_module ? "yes" : "no");
    std::printf("thrown in the program through the module: %s\n", through_module ? "yes" : "no");
    return from_module && through_module ? 0 : 1;
}
