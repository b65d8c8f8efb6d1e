// The test programs that build the real detector connect it to the component side as the program's entry
// does, before any test runs.

#include "core/detection_components.h"

namespace {

const bool connected = [] {
    velarion::connect_detection_to_components();
    return true;
}();

} // namespace
