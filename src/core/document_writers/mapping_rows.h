#pragma once
// The mapping session's rows as the writers take them: (entity type, original, alias) triples in session
// order, as Session::iter_mappings yields them.

#include "core/session.h"

#include <vector>

namespace velarion {

using MappingRow = MappingTriple;
using MappingRows = std::vector<MappingTriple>;

} // namespace velarion
