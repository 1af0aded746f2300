// Modules: the devices and writers whose libraries are large (the window, CUPS printing, the
// PDF and PNG writers) are shared objects of the program's own, loaded the first time they
// are needed and kept for the rest of the run, so that a run that does not use them does
// not map their libraries.
//
// A module is NAME.so in the module directory, which is found from the executable's own
// location (<directory of the executable>/../lib/kudocard in both the build tree and the
// installed tree), never from the current directory or the environment. A module's entry
// points are extern "C" functions looked up by their names: one for most, the CUPS module's
// a second for a look-up without a job.
#pragma once

#include <stdexcept>
#include <string>

namespace kudocard {

// A module that is missing or broken; what() is a one-line reason (the path and what is wrong).
struct ModuleUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The directory the modules are loaded from.
std::string module_directory();

// The entry point named entry of module name, loading the module on first use; throws
// ModuleUnavailable. Safe to call from any thread.
void* find_module_entry(const std::string& name, const char* entry);

// For a module's entry point: whether the program calling it, of version program_version,
// is of the module's own version; if not, the reason in error.
inline bool same_version(const char* program_version, const char* module, std::string& error) {
    if (std::string(program_version) == KUDOCARD_VERSION) return true;
    error = std::string("the kudocard ") + module + " module is of version " + KUDOCARD_VERSION +
            ", the program of " + program_version;
    return false;
}

template <typename Entry>
Entry* module_entry(const std::string& name, const char* entry) {
    return reinterpret_cast<Entry*>(find_module_entry(name, entry));
}

}  // namespace kudocard
