// A tiny program for the crash-capture tests: installs the fatal-error hook, then fails the way it is told.
#include "core/crash_capture.h"

#include <cstring>
#include <stdexcept>

int main(int argc, char** argv) {
    velarion::install_fatal_exception_hook();
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "throw") == 0)
        throw std::runtime_error("probe failure");
    if (std::strcmp(mode, "exit") == 0)
        throw velarion::ExitRequest{7};
    return 0;
}
