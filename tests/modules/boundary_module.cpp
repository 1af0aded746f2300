// A module linked as the program's modules are, for boundary_program.cpp.
#include <stdexcept>
#include <string>

namespace {
// A frame with something to clean up while an exception passes through it.
struct Held {
    std::string text;
    ~Held() { text.clear(); }
};
}  // namespace

extern "C" [[gnu::visibility("default")]] void boundary_throw() {
    throw std::runtime_error("thrown in the module");
}

extern "C" [[gnu::visibility("default")]] void boundary_call(void (*program_function)()) {
    Held held{"held across the call"};
    program_function();
}
