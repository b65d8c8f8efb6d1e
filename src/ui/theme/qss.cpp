/*
 * Holds one style sheet text for the application's widgets, with placeholders such as {color.text}
 * where a theme decides the value, and fills it from a token map. build_qss(tokens) passes the
 * text of qss_template() to the two-argument overload, which finds the placeholders with
 * token_ref() and joins the pieces into a new string. The template and the compiled pattern are
 * built once and never change, so a result depends on the arguments alone. Rules reach widgets by
 * class, object name and the properties role, badge, mode and drag; Qt does not restyle a widget
 * by itself when such a property changes later.
 */
#include "ui/theme/qss.h"

#include <QRegularExpression>

namespace velarion::ui {

namespace {

// Rule order matters where two rules of equal specificity set the same property: the later one wins
// (each badge variant overrides the general badge rule before it).
constexpr const char16_t* TEMPLATE = uR"qss(
* {
    font-family: {font.family.ui};
    font-size: {font.size.body};
    color: {color.text};
}
QMainWindow, QDialog {
    background-color: {color.bg};
}
QWidget#contentArea, QWidget#card {
    background-color: {color.surface};
}
QLabel {
    color: {color.text};
    background-color: transparent;
}
QLabel[role="muted"] {
    color: {color.text-muted};
    font-style: italic;
}
QMenuBar {
    background-color: {color.surface};
    color: {color.text};
    border-bottom: 1px solid {color.border};
}
QMenuBar::item:selected {
    background-color: {color.primary-soft};
    color: {color.primary};
}
QMenu {
    background-color: {color.surface};
    color: {color.text};
    border: 1px solid {color.border};
}
QMenu::item {
    padding: 5px 20px 5px 12px;
}
QMenu::item:selected {
    background-color: {color.primary-soft};
    color: {color.primary};
}
QMenu::item:disabled {
    color: {color.text-muted};
}
QMenu::right-arrow {
    width: 8px;
    height: 8px;
    margin-right: 4px;
}
QToolTip {
    background-color: {color.surface};
    color: {color.text};
    border: 1px solid {color.border};
    padding: 4px 8px;
}

/* Buttons */
QPushButton {
    background-color: {color.surface};
    color: {color.text};
    border: 1px solid {color.border-strong};
    border-radius: {radius.md};
    padding: 5px 14px;
    font-size: {font.size.body};
    font-weight: 500;
    min-height: 28px;
}
QPushButton:hover {
    background-color: {color.surface-2};
}
QPushButton:pressed {
    background-color: {color.border};
}
QPushButton:disabled {
    color: {color.text-muted};
    border-color: {color.border};
}
QPushButton[role="primary"] {
    background-color: {color.primary};
    color: #ffffff;
    border: none;
}
QPushButton[role="primary"]:hover {
    background-color: {color.primary-hover};
}
QPushButton[role="primary"]:pressed {
    background-color: {color.primary-hover};
}
QPushButton[role="primary"]:disabled {
    background-color: {color.text-muted};
    color: {color.surface};
    border: none;
}
QPushButton[role="danger"] {
    background-color: {color.danger};
    color: #ffffff;
    border: none;
}
QPushButton[role="danger"]:hover {
    background-color: {color.danger-fg};
}
QPushButton[role="ghost"] {
    background-color: transparent;
    border: none;
    color: {color.primary};
}
QPushButton[role="ghost"]:hover {
    background-color: {color.primary-soft};
}
/* The sheet's borders hide the style's focus frame: the button that has the keyboard focus gets a wider
   border of its own (the padding gives back what the border takes, so nothing moves). */
QPushButton:focus {
    border: 2px solid {color.primary};
    padding: 4px 13px;
    outline: none;
}
QPushButton[role="primary"]:focus, QPushButton[role="danger"]:focus {
    border: 2px solid {color.text};
    padding: 3px 12px;
    outline: none;
}
QPushButton[role="ghost"]:focus {
    border: 2px solid {color.primary};
    padding: 3px 12px;
    outline: none;
}

/* Text inputs */
QLineEdit {
    background-color: {color.surface};
    color: {color.text};
    border: 1px solid {color.border-strong};
    border-radius: {radius.sm};
    padding: 4px 8px;
    font-size: {font.size.body};
    selection-background-color: {color.primary-soft};
    selection-color: {color.primary};
    min-height: 26px;
}
QLineEdit:focus {
    border-color: {color.primary};
}
QLineEdit:disabled {
    color: {color.text-muted};
    background-color: {color.surface-2};
}
QTextEdit, QPlainTextEdit {
    background-color: {color.surface};
    color: {color.text};
    border: 1px solid {color.border};
    border-radius: {radius.sm};
    font-size: {font.size.body};
    selection-background-color: {color.primary-soft};
    selection-color: {color.primary};
}
QTextEdit:focus, QPlainTextEdit:focus {
    border-color: {color.primary};
}
QTextEdit[mode="mono"], QPlainTextEdit[mode="mono"] {
    font-family: {font.family.mono};
    font-size: {font.size.small};
}

/* Progress bar: without its own colours the style paints a light groove under the sheet's text colour,
   which is unreadable in the dark theme. */
QProgressBar {
    background-color: {color.surface-2};
    color: {color.text};
    border: 1px solid {color.border};
    border-radius: {radius.sm};
    text-align: center;
}
QProgressBar::chunk {
    background-color: {color.primary};
    border-radius: {radius.sm};
}

/* Combo box */
QComboBox {
    background-color: {color.surface};
    color: {color.text};
    border: 1px solid {color.border-strong};
    border-radius: {radius.sm};
    padding: 4px 8px;
    font-size: {font.size.body};
    min-height: 26px;
}
QComboBox:hover {
    background-color: {color.surface-2};
    border-color: {color.primary};
}
QComboBox:focus {
    border-color: {color.primary};
}
QComboBox:disabled {
    color: {color.text-muted};
    background-color: {color.surface-2};
}
QComboBox::drop-down {
    border: none;
    width: 20px;
    padding-right: 4px;
}
QComboBox QAbstractItemView {
    background-color: {color.surface};
    color: {color.text};
    border: 1px solid {color.border};
    border-radius: {radius.sm};
    selection-background-color: {color.primary-soft};
    selection-color: {color.primary};
    outline: none;
    padding: 4px 0;
}
QComboBox QAbstractItemView::item {
    padding: 5px 20px 5px 12px;
    min-height: 28px;
}

/* Check box and radio */
QCheckBox, QRadioButton {
    color: {color.text};
    spacing: 6px;
    font-size: {font.size.body};
}
QCheckBox:disabled, QRadioButton:disabled {
    color: {color.text-muted};
}

/* Tabs */
QTabWidget::pane {
    border: 1px solid {color.border};
    background-color: {color.surface};
    border-top: none;
}
QTabBar::tab {
    background-color: {color.surface-2};
    color: {color.text-2};
    padding: 8px 20px;
    border: 1px solid {color.border};
    border-bottom: none;
    margin-right: 2px;
    font-weight: 600;
    font-size: {font.size.body};
}
QTabBar::tab:selected {
    background-color: {color.surface};
    color: {color.text};
    border-bottom: 3px solid {color.primary};
}
QTabBar::tab:hover:!selected {
    background-color: {color.surface};
    color: {color.text};
}

/* Toolbar */
QToolBar {
    background-color: {color.surface};
    border: none;
    border-bottom: 1px solid {color.border};
    padding: 2px {space.sm};
    spacing: {space.xs};
}
QToolBar::separator {
    background-color: {color.border};
    width: 1px;
    margin: 4px 4px;
}

/* Table */
QTableWidget, QTableView {
    background-color: {color.surface};
    color: {color.text};
    gridline-color: {color.border};
    border: 1px solid {color.border};
    font-size: {font.size.small};
    alternate-background-color: {color.surface};
    outline: none;
}
QTableWidget::item, QTableView::item {
    padding: 3px 6px;
}
QTableWidget::item:selected, QTableView::item:selected {
    background-color: {color.primary-soft};
    color: {color.primary};
}
QTableWidget::item:hover, QTableView::item:hover {
    background-color: {color.surface-2};
}
QHeaderView::section {
    background-color: {color.surface-2};
    color: {color.text-muted};
    font-size: {font.size.label};
    font-weight: 600;
    padding: 4px 8px;
    border: none;
    border-bottom: 1px solid {color.border};
    border-right: 1px solid {color.border};
}
QHeaderView::section:last {
    border-right: none;
}

/* Scroll bars */
QScrollBar:vertical {
    background-color: {color.surface};
    width: 10px;
    border: none;
    margin: 0;
}
QScrollBar::handle:vertical {
    background-color: {color.border-strong};
    border-radius: 5px;
    min-height: 30px;
    margin: 1px 2px;
}
QScrollBar::handle:vertical:hover {
    background-color: {color.text-muted};
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0px;
}
QScrollBar:horizontal {
    background-color: {color.surface};
    height: 10px;
    border: none;
    margin: 0;
}
QScrollBar::handle:horizontal {
    background-color: {color.border-strong};
    border-radius: 5px;
    min-width: 30px;
    margin: 2px 1px;
}
QScrollBar::handle:horizontal:hover {
    background-color: {color.text-muted};
}
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {
    width: 0px;
}

/* Scroll area */
QScrollArea {
    background-color: {color.bg};
    border: none;
}
QScrollArea > QWidget {
    background-color: {color.bg};
}
QScrollArea > QWidget > QWidget {
    background-color: {color.bg};
}

/* List and sidebar */
QListWidget {
    background-color: {color.surface};
    color: {color.text};
    border: none;
    outline: none;
    font-size: {font.size.body};
}
QListWidget::item {
    padding: 8px 16px;
    border-radius: {radius.sm};
    color: {color.text-2};
}
QListWidget::item:hover {
    background-color: {color.surface-2};
    color: {color.text};
}
QListWidget::item:selected {
    background-color: {color.primary-soft};
    color: {color.primary};
    border-left: 3px solid {color.primary};
}
QListWidget#prefsNav {
    background-color: {color.surface-2};
    padding: 8px 4px;
}

/* Splitter */
QSplitter::handle {
    background-color: {color.border};
}
QSplitter::handle:hover {
    background-color: {color.primary-soft};
}

/* Status bar */
QStatusBar {
    background-color: {color.surface-2};
    color: {color.text-2};
    border-top: 1px solid {color.border};
    font-size: {font.size.small};
}

/* Panel headers */
QLabel[role="panel-header"] {
    color: {color.text-2};
    font-weight: 600;
    font-size: {font.size.h3};
}
QLabel[role="source-hint"] {
    color: {color.text-muted};
    font-size: {font.size.small};
}

/* Drop zone */
QFrame[role="dropzone"] {
    border: 2px dashed {color.border-strong};
    border-radius: {radius.lg};
    background-color: {color.surface};
}
QFrame[role="dropzone"][drag="hover"] {
    border-color: {color.primary};
    background-color: {color.primary-soft};
}

/* Dialogs */
QDialog {
    background-color: {color.bg};
}
QDialogButtonBox QPushButton {
    min-width: 80px;
}

/* Badge */
QLabel[badge] {
    padding: 2px 8px;
    border-radius: {radius.full};
    font-size: {font.size.label};
    font-weight: 600;
    background-color: {color.surface-2};
    color: {color.text-muted};
}
QLabel[badge="success"] {
    background-color: {color.success-bg};
    color: {color.success-fg};
}
QLabel[badge="warning"] {
    background-color: {color.warning-bg};
    color: {color.warning-fg};
}
QLabel[badge="danger"] {
    background-color: {color.danger-bg};
    color: {color.danger-fg};
}
QLabel[badge="info"] {
    background-color: {color.info-bg};
    color: {color.info-fg};
}
QLabel[badge="muted"] {
    background-color: {color.surface-2};
    color: {color.text-muted};
}

/* Card */
QWidget#card {
    background-color: {color.surface};
    border: 1px solid {color.border};
    border-radius: {radius.lg};
}
QWidget#cardHeader {
    background-color: {color.surface-2};
    border-bottom: 1px solid {color.border};
    border-radius: {radius.lg} {radius.lg} 0 0;
}

/* Empty state */
QLabel#emptyStateIcon {
    background-color: {color.primary-soft};
    border-radius: 28px;
    color: {color.primary};
}
QLabel#emptyStateTitle {
    font-size: {font.size.h2};
    font-weight: 600;
    color: {color.text};
}
QFrame#emptyStateStep {
    background-color: {color.surface};
    border: 1px solid {color.border};
    border-radius: {radius.md};
}
QLabel#emptyStateStepNum {
    font-size: {font.size.h1};
    font-weight: 700;
    color: {color.primary};
}

/* Status footer */
QWidget#statusFooter {
    background-color: {color.surface-2};
    border-top: 1px solid {color.border};
}
QLabel[role="success"] {
    color: {color.success};
    background-color: transparent;
}
QLabel[role="warning"] {
    color: {color.warning};
    background-color: transparent;
}
QLabel[role="danger"] {
    color: {color.danger};
    background-color: transparent;
}
)qss";

// Gives the compiled placeholder pattern, whose group 1 is the token name. Style rules have braces
// of their own, as in "QLabel { ... }", and the pattern has to pass over them: whatever it matches
// is looked up as a token, and a name that is not in the map stops the build.
const QRegularExpression& token_ref() {
    // Compiled at the first call and kept until the process ends, so a theme switch reuses it.
    static const QRegularExpression re(QString::fromLatin1(TOKEN_REF_PATTERN));
    return re;
}

} // namespace

// Gives the template with its placeholders still in place; it is not a usable sheet until
// build_qss has filled it. The reference stays valid for the rest of the process, so callers need
// not copy the text.
const QString& qss_template() {
    // No length is passed, so the conversion reads up to the terminating null of the literal: a
    // null character inside the template would cut off every rule after it. The line break that
    // opens the raw literal is kept and is plain white space to the style sheet parser.
    static const QString text = QString::fromUtf16(TEMPLATE);
    return text;
}

// Both themes go through this same template and differ only in the token values. Anything written
// out in the template, such as the #ffffff text of the primary and danger buttons, therefore stays
// the same in light and dark; a value that must follow the theme has to be a placeholder.
QString build_qss(const TokenMap& tokens) {
    return build_qss(qss_template(), tokens);
}

// Works in one pass from left to right, copying the text between placeholders and putting a value
// where each placeholder stood. With color.text set to #112233, the text "color: {color.text};"
// has its match from 7 to 19: the 7 characters before it are copied, then the value, then the ";"
// from position 19, which gives "color: #112233;". The template passed in is left unchanged.
QString build_qss(const QString& qss_template, const TokenMap& tokens) {
    QString out;
    // Room for the template and a quarter more, so 1000 characters reserve 1250. This only saves
    // reallocations while the pieces are appended: the string still grows if the values need more,
    // and the result is the same.
    out.reserve(qss_template.size() + qss_template.size() / 4);
    // Position in the template up to which everything is already in the output, either copied or
    // replaced by a value. It only moves forward, because global matches come in text order and do
    // not overlap.
    qsizetype copied = 0;
    // The matches are positions in the template, not in the output, so values longer or shorter
    // than their placeholders never shift the ones still to come. A template without placeholders
    // skips the loop and is copied whole by the last append.
    QRegularExpressionMatchIterator it = token_ref().globalMatch(qss_template);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        // A find instead of value() keeps a missing token apart from one whose value is empty:
        // value() would return an empty string for both, and a misspelt name would leave a
        // property blank without a word. A token present with an empty value is accepted and
        // inserts nothing.
        const auto value = tokens.constFind(name);
        // The first unknown name in text order ends the build, and the part assembled so far is
        // dropped, so a caller never gets a half-filled sheet. The check goes one way only: tokens
        // in the map that the template does not use pass unnoticed.
        if (value == tokens.constEnd())
            throw UnknownTokenError("QSS template references unknown token: '" + name.toStdString() + "'");
        // The literal text since the previous placeholder. In "{radius.lg} {radius.lg} 0 0" the
        // second match starts one character after the first ended, so just the space is copied;
        // for placeholders that touch, the length is 0 and nothing is added. The view avoids a
        // temporary string for each piece.
        out += QStringView(qss_template).sliced(copied, match.capturedStart(0) - copied);
        // Inserted as it stands, with no quoting, and not searched again: a token value has to be
        // valid style sheet text by itself, and a placeholder inside a value would reach the sheet
        // unfilled.
        out += *value;
        // The end is one past the match, so the next piece starts right after the placeholder and
        // leaves its text out.
        copied = match.capturedEnd(0);
    }
    // The rest after the last placeholder. Without it the sheet would break off at the value of
    // {color.danger} in the final rule, losing that rule's background and closing brace. When a
    // template ends with a placeholder, the position equals its size and the slice is empty, which
    // sliced() allows.
    out += QStringView(qss_template).sliced(copied);
    return out;
}

} // namespace velarion::ui
