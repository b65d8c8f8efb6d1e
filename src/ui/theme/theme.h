#pragma once
// The theme facade: everything a caller needs from the theme, over ThemeManager::instance().
//   apply_theme(app)      start-up, once the application object exists and is named
//   current_theme()       "light" or "dark"
//   user_pref()           "auto", "light" or "dark"
//   set_user_pref(pref)   stores and shows a new preference at once
//   Icon(name, size, colour), clear_icon_cache()

#include "ui/theme/icons.h"
#include "ui/theme/manager.h"
