#pragma once
// Time stamps written into reports and crash files.

#include <QString>

namespace velarion {

// Local date and time as YYYY-MM-DDTHH:MM:SS.ffffff, without the fraction when it is zero.
QString iso_timestamp_now();

} // namespace velarion
