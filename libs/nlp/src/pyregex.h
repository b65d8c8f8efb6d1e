#pragma once
// The tokenizer's patterns are Python `re` patterns (the source texts a serialized tokenizer holds); they
// are translated and run by pytext's re.

#include "pytext/re.h"

namespace nlp {
namespace pyre = ::pytext::re;
} // namespace nlp
