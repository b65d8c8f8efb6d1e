#pragma once
// The application style sheet, generated from one template whose colours, fonts, sizes, spacings and radii
// are references to design tokens: "{color.surface}". Building replaces each reference with the token's
// value, so the same template gives the light and the dark sheet.

#include "ui/theme/tokens.h"

#include <QString>

#include <stdexcept>

namespace velarion::ui {

// The template, with its token references in place.
const QString& qss_template();

// The pattern of a token reference: a brace, a name starting with an ASCII letter and going on with ASCII
// letters, digits, points and hyphens, a brace. The first group is the name.
inline constexpr const char* TOKEN_REF_PATTERN = R"(\{([a-zA-Z][a-zA-Z0-9.\-]*)\})";

// A reference to a name the token map does not hold.
struct UnknownTokenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The template with every reference replaced, in one pass, by its token's value (inserted as it is, never
// scanned again). Throws UnknownTokenError "QSS template references unknown token: '<name>'" at the first
// reference whose name `tokens` lacks; no partial sheet is returned. Unreferenced tokens are ignored.
QString build_qss(const TokenMap& tokens);
// The same over a template given by the caller.
QString build_qss(const QString& qss_template, const TokenMap& tokens);

} // namespace velarion::ui
