/*
 * One table holds each token with its light and dark value side by side, so both themes get the
 * same names in the same order. make_list copies one column into a list, light_tokens() and
 * dark_tokens() keep theirs for the life of the program, and to_token_map turns either list into a
 * hash.
 */
#include "ui/theme/tokens.h"

namespace velarion::ui {

namespace {

struct TokenRow {
    const char* name;
    const char* light;
    const char* dark;
};

// On Linux neither Segoe UI nor SF Pro is present: an installed sans (Inter from resources/fonts or the
// system, then DejaVu Sans or Noto Sans) comes before the generic family, and DejaVu Sans Mono before the
// generic monospace.
constexpr const char* UI_FAMILY =
    "'Inter', 'Segoe UI', 'SF Pro Text', 'DejaVu Sans', 'Noto Sans', system-ui, sans-serif";
constexpr const char* MONO_FAMILY = "'JetBrains Mono', 'Consolas', 'SF Mono', 'DejaVu Sans Mono', monospace";

// The lists keep this row order. A value common to both themes is still written twice, as
// font.size.body with 13px and 13px, because make_list has no fallback for a missing column.
constexpr TokenRow TOKENS[] = {
    {"color.bg", "#f7f8fa", "#0f1117"},
    {"color.surface", "#ffffff", "#181b22"},
    {"color.surface-2", "#f3f4f6", "#1f232c"},
    {"color.border", "#e5e7eb", "#2a2f3a"},
    {"color.border-strong", "#d1d5db", "#3a4150"},
    {"color.text", "#111827", "#f3f4f6"},
    {"color.text-2", "#4b5563", "#cbd5e1"},
    {"color.text-muted", "#667085", "#8b93a1"},
    {"color.primary", "#4f46e5", "#818cf8"},
    {"color.primary-hover", "#4338ca", "#a5b4fc"},
    {"color.primary-soft", "#eef2ff", "#312e81"},
    {"color.success", "#16a34a", "#4ade80"},
    {"color.success-bg", "#dcfce7", "#14532d"},
    {"color.success-fg", "#166534", "#bbf7d0"},
    {"color.warning", "#ca8a04", "#facc15"},
    {"color.warning-bg", "#fef3c7", "#713f12"},
    {"color.warning-fg", "#92400e", "#fef3c7"},
    {"color.danger", "#dc2626", "#f87171"},
    {"color.danger-bg", "#fee2e2", "#7f1d1d"},
    {"color.danger-fg", "#991b1b", "#fecaca"},
    {"color.info", "#3b82f6", "#60a5fa"},
    {"color.info-bg", "#e0f2fe", "#1e3a8a"},
    {"color.info-fg", "#075985", "#dbeafe"},
    {"font.family.ui", UI_FAMILY, UI_FAMILY},
    {"font.family.mono", MONO_FAMILY, MONO_FAMILY},
    {"font.size.h1", "20px", "20px"},
    {"font.size.h2", "16px", "16px"},
    {"font.size.h3", "14px", "14px"},
    {"font.size.body", "13px", "13px"},
    {"font.size.small", "12px", "12px"},
    {"font.size.label", "11px", "11px"},
    {"space.xs", "4px", "4px"},
    {"space.sm", "8px", "8px"},
    {"space.md", "12px", "12px"},
    {"space.lg", "16px", "16px"},
    {"space.xl", "24px", "24px"},
    {"space.2xl", "32px", "32px"},
    {"space.3xl", "48px", "48px"},
    {"radius.sm", "4px", "4px"},
    {"radius.md", "6px", "6px"},
    {"radius.lg", "8px", "8px"},
    {"radius.full", "999px", "999px"},
};

TokenList make_list(bool dark) {
    TokenList list;
    list.reserve(static_cast<qsizetype>(std::size(TOKENS)));
    // fromLatin1 turns each byte into one character, so text in the table has to stay within
    // Latin-1.
    for (const TokenRow& row : TOKENS)
        list.append({QString::fromLatin1(row.name), QString::fromLatin1(dark ? row.dark : row.light)});
    return list;
}

} // namespace

const TokenList& light_tokens() {
    // Built at the first call and initialised once even if several threads arrive together; the
    // reference stays valid until the program ends.
    static const TokenList tokens = make_list(false);
    return tokens;
}

const TokenList& dark_tokens() {
    static const TokenList tokens = make_list(true);
    return tokens;
}

// The hash gives up the list's order. A name occurring twice would keep its last value, since
// insert replaces.
TokenMap to_token_map(const TokenList& tokens) {
    TokenMap map;
    map.reserve(tokens.size());
    for (const auto& [name, value] : tokens)
        map.insert(name, value);
    return map;
}

} // namespace velarion::ui
