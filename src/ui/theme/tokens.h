#pragma once
// The design tokens: the named colours, font families, font sizes, spacings and radii from which the
// application's look is made, one set per theme. The two sets hold the same names in the same order and
// differ only in their colours, so one style-sheet template serves both.

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace velarion::ui {

// Token name and value, in the sets' fixed order.
using TokenList = QList<std::pair<QString, QString>>;
// Token name to value, as the style-sheet builder reads it.
using TokenMap = QHash<QString, QString>;

// The 42 tokens of the light and the dark theme (23 colours, 2 font families, 6 font sizes, 7 spacings,
// 4 radii). Built once, never changed.
const TokenList& light_tokens();
const TokenList& dark_tokens();

// The list as a map for lookup by name.
TokenMap to_token_map(const TokenList& tokens);

} // namespace velarion::ui
