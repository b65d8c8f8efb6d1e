#pragma once
// The shared widgets of the kit.

#include "ui/components/badge.h"
#include "ui/components/card.h"
#include "ui/components/empty_state.h"
#include "ui/components/menu_button.h"
#include "ui/components/status_footer.h"
