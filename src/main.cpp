// Process entry.

#include "core/utils/logging.h"

int main(int, char**) {
    velarion::logging::configure_root(velarion::logging::Level::Info);
    return 0;
}
