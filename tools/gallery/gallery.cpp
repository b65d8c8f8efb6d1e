/*
 * Builds sample widgets filled with fixed demo content and turns them into pictures, one per
 * theme. The builders in the unnamed namespace each return a fresh widget tree; render_kit hands
 * them as factories to render_both_themes, which calls each one once per theme, grabs the result
 * and saves it. Rendering goes through application-wide state (the style sheet, the default icon
 * colour and the icon cache), so a QApplication must exist first and calls must not overlap.
 * render_svg stands apart: it paints a vector file straight into an image, with no widget or
 * theme.
 */
#include "gallery.h"

#include "core/i18n.h"
#include "ui/components/components.h"
#include "ui/theme/fonts.h"
#include "ui/theme/icons.h"
#include "ui/theme/manager.h"
#include "ui/theme/style_hooks.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <stdexcept>

namespace velarion::gallery {

namespace {

// Gives the sample its owner. Widgets added to a layout that is on no widget yet have no parent;
// setLayout makes the panel the parent of them all, nested layouts included, so destroying the
// panel frees the whole tree.
std::unique_ptr<QWidget> panel(QLayout* layout) {
    auto widget = std::make_unique<QWidget>();
    widget->setObjectName(QStringLiteral("contentArea"));
    // Lets the style sheet paint the background of this bare container.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setLayout(layout);
    return widget;
}

std::unique_ptr<QWidget> badges() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(16, 16, 16, 16);
    // The variant serves as both caption and style, so each badge names itself in the picture, and
    // a variant added to valid_variants() shows up with no change here.
    for (const QString& variant : ui::Badge::valid_variants())
        row->addWidget(new ui::Badge(variant, variant));
    // The stretch takes the spare width; without it the badges would be spread over the row.
    row->addStretch(1);
    return panel(row);
}

std::unique_ptr<QWidget> card() {
    auto* right = new ui::Badge(QStringLiteral("12 mappings"), QStringLiteral("info"));
    auto card = std::make_unique<ui::Card>(QStringLiteral("Original document"), right);
    auto* text =
        new QLabel(QStringLiteral("Mario Rossi lives in Via Roma 1, Milano.\nIBAN IT60 X054 2811 1010 "
                                  "0000 0123 456"));
    text->setContentsMargins(12, 12, 12, 12);
    card->body_layout->addWidget(text);
    auto* outer = new QVBoxLayout();
    outer->setContentsMargins(16, 16, 16, 16);
    // Ownership is released to a layout that has no widget yet, so the card gets its parent only
    // in panel() below.
    outer->addWidget(card.release());
    return panel(outer);
}

// Unlike the literal captions of the other samples, these texts come from t(), so the language has
// to be set up before this runs, as the tool's main does with init_i18n.
std::unique_ptr<QWidget> empty_state() {
    auto state = std::make_unique<ui::EmptyState>(
        QStringLiteral("file-text"), t(QStringLiteral("empty.title")), t(QStringLiteral("empty.subtitle")),
        QStringList{t(QStringLiteral("empty.step1")), t(QStringLiteral("empty.step2")),
                    t(QStringLiteral("empty.step3"))});
    auto* outer = new QVBoxLayout();
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(state.release());
    return panel(outer);
}

std::unique_ptr<QWidget> status_footer() {
    auto footer = std::make_unique<ui::StatusFooter>();
    footer->set_session(QStringLiteral("3FA92C1B"), 14);
    footer->set_ner_lang(QStringLiteral("it"), QStringLiteral("lg"));
    // Matches the 28 pixel height that render_kit asks for; change the two together.
    footer->setMinimumHeight(28);
    return footer;
}

std::unique_ptr<QWidget> menu_button() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(16, 16, 16, 16);
    auto* button = new ui::MenuButton();
    button->addItem(QStringLiteral("Plausible"), QStringLiteral("plausible"));
    button->addItem(QStringLiteral("Placeholder"), QStringLiteral("placeholder"));
    button->addItem(QStringLiteral("Character scrambler"), QStringLiteral("char_scrambler"));
    button->setCurrentIndex(1);
    row->addWidget(new QLabel(QStringLiteral("Alias style")));
    row->addWidget(button);
    row->addStretch(1);
    return panel(row);
}

// The drop-down of a menu button, open, with the pointer over its second item.
std::unique_ptr<QWidget> open_menu() {
    // A QMenu built by hand, not the one belonging to the button in menu_button(), so the entries
    // the two share must be kept in step.
    auto menu = std::make_unique<QMenu>();
    for (const char* text : {"Plausible", "Placeholder", "Character scrambler", "Remove"}) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setCheckable(true);
        // The QByteArray makes this a comparison of characters; two plain char pointers would be
        // compared by address.
        action->setChecked(QByteArray(text) == "Placeholder");
    }
    // Highlights the entry without a real pointer. Index 1 is "Placeholder", so one row shows the
    // ticked and the active look together.
    menu->setActiveAction(menu->actions().at(1));
    return menu;
}

std::unique_ptr<QWidget> buttons_and_icons() {
    auto* grid = new QVBoxLayout();
    grid->setContentsMargins(16, 16, 16, 16);
    auto* roles = new QHBoxLayout();
    for (const char* role : {"", "primary", "danger", "ghost"}) {
        auto* button = new QPushButton(*role ? QString::fromLatin1(role) : QStringLiteral("default"));
        // Set before the button is first shown, because a sheet's property selectors are matched
        // when a widget is polished and a later change would not restyle it by itself.
        if (*role)
            button->setProperty("role", QString::fromLatin1(role));
        if (QString::fromLatin1(role) == QStringLiteral("primary"))
            button->setIcon(ui::Icon(QStringLiteral("lock"), 16, QStringLiteral("#ffffff")));
        roles->addWidget(button);
    }
    auto* disabled = new QPushButton(QStringLiteral("disabled"));
    disabled->setEnabled(false);
    roles->addWidget(disabled);
    grid->addLayout(roles);
    auto* icons = new QHBoxLayout();
    for (const char* name : {"lock", "unlock", "copy", "download", "refresh-ccw", "file-text"}) {
        auto* button = new QPushButton(ui::Icon(QString::fromLatin1(name), 16), QString::fromLatin1(name));
        icons->addWidget(button);
    }
    grid->addLayout(icons);
    return panel(grid);
}

std::unique_ptr<QWidget> inputs() {
    auto* form = new QFormLayout();
    form->setContentsMargins(16, 16, 16, 16);
    form->addRow(QStringLiteral("Line edit"), new QLineEdit(QStringLiteral("mario.rossi@example.com")));
    auto* combo = new QComboBox();
    combo->addItems({QStringLiteral("Italiano"), QStringLiteral("English")});
    form->addRow(QStringLiteral("Combo box"), combo);
    auto* checks = new QHBoxLayout();
    for (const bool checked : {true, false}) {
        auto* check = new QCheckBox(checked ? QStringLiteral("Ticked") : QStringLiteral("Not ticked"));
        check->setChecked(checked);
        checks->addWidget(check);
    }
    auto* disabled_check = new QCheckBox(QStringLiteral("Disabled"));
    disabled_check->setChecked(true);
    disabled_check->setEnabled(false);
    checks->addWidget(disabled_check);
    form->addRow(QString(), checks);
    auto* radios = new QHBoxLayout();
    // Radio buttons with the same parent exclude each other, and panel() gives these two one
    // parent, so just one of them may start checked.
    for (const bool checked : {true, false}) {
        auto* radio = new QRadioButton(checked ? QStringLiteral("Selected") : QStringLiteral("Not selected"));
        radio->setChecked(checked);
        radios->addWidget(radio);
    }
    form->addRow(QString(), radios);
    auto* plain = new QTextEdit();
    plain->setPlainText(QStringLiteral("Monospace: Codice fiscale RSSMRA80A01F205X"));
    ui::set_monospace(plain, true);
    plain->setFixedHeight(60);
    form->addRow(QStringLiteral("Mono text"), plain);
    for (const char* role : {"muted", "panel-header", "source-hint", "success", "warning", "danger"}) {
        auto* label = new QLabel(QStringLiteral("Label role ") + QString::fromLatin1(role));
        label->setProperty("role", QString::fromLatin1(role));
        form->addRow(QString(), label);
    }
    return panel(form);
}

std::unique_ptr<QWidget> tabs_and_table() {
    auto tabs = std::make_unique<QTabWidget>();
    auto* table = new QTableWidget(3, 3);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Type"), QStringLiteral("Original"), QStringLiteral("Alias")});
    // The array, the loop bounds and the 3 by 3 table size must agree. setItem hands each item to
    // the table.
    const char* rows[3][3] = {{"PERSON", "Mario Rossi", "Luca Bianchi"},
                              {"LOCATION", "Milano", "Torino"},
                              {"IBAN_CODE", "IT60X0542811101000000123456", "IT02L1234512345123456789012"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            table->setItem(r, c, new QTableWidgetItem(QString::fromLatin1(rows[r][c])));
    table->horizontalHeader()->setStretchLastSection(true);
    table->selectRow(1);
    // The first page added becomes the current one, so the table with its selected row is what the
    // picture shows.
    tabs->addTab(table, ui::Icon(QStringLiteral("lock"), 14), QStringLiteral("Anonymize"));
    tabs->addTab(new QWidget(), ui::Icon(QStringLiteral("unlock"), 14), QStringLiteral("De-anonymize"));
    auto* list = new QListWidget();
    list->addItems(
        {QStringLiteral("Anonymization"), QStringLiteral("Languages"), QStringLiteral("Appearance")});
    list->setCurrentRow(2);
    tabs->addTab(list, QStringLiteral("List"));
    return tabs;
}

} // namespace

QList<Shot> render_both_themes(const QString& dir, const QString& name, const WidgetFactory& make,
                               QSize size) {
    // One registry serves all calls. The folder is registered before any widget is built, so text
    // is measured and drawn with those fonts.
    static ui::FontRegistry fonts;
    fonts.register_folder(ui::fonts_dir());
    // Creates missing parent folders too. If it fails, the save below fails and throws.
    QDir().mkpath(dir);
    const QString sheet_before = qApp->styleSheet();
    const QString icon_color_before = ui::default_icon_color();
    QList<Shot> shots;
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        ui::install_theme_sheet(theme);
        // Built anew in each turn and destroyed at its end, before the next theme's sheet is
        // installed.
        std::unique_ptr<QWidget> widget = make();
        // A default QSize is -1 by -1 and so not valid: a hint of 90x50 then becomes 120x50.
        // QSize(0, 0) counts as valid and is used as given.
        widget->resize(size.isValid() ? size : widget->sizeHint().expandedTo(QSize(120, 40)));
        widget->show();
        // Delivers the pending show and layout events, so the grab sees the settled widget.
        QApplication::processEvents();
        Shot shot{name, theme, QDir(dir).filePath(name + QLatin1Char('-') + theme + QStringLiteral(".png")),
                  widget->grab().toImage()};
        if (!shot.image.save(shot.path, "PNG"))
            throw std::runtime_error("cannot write " + shot.path.toStdString());
        shots.append(shot);
    }
    qApp->setStyleSheet(sheet_before);
    ui::set_default_icon_color(icon_color_before);
    ui::clear_icon_cache();
    return shots;
}

// Each name becomes part of a file name and must be unique, or a later sample overwrites an
// earlier one. A failed write ends the run, leaving the pictures already saved.
QList<Shot> render_kit(const QString& dir) {
    QList<Shot> shots;
    shots += render_both_themes(dir, QStringLiteral("badge"), badges);
    shots += render_both_themes(dir, QStringLiteral("card"), card, QSize(420, 150));
    shots += render_both_themes(dir, QStringLiteral("empty_state"), empty_state, QSize(640, 380));
    shots += render_both_themes(dir, QStringLiteral("status_footer"), status_footer, QSize(520, 28));
    shots += render_both_themes(dir, QStringLiteral("menu_button"), menu_button, QSize(360, 70));
    shots += render_both_themes(dir, QStringLiteral("menu_open"), open_menu);
    shots += render_both_themes(dir, QStringLiteral("buttons_icons"), buttons_and_icons, QSize(720, 120));
    shots += render_both_themes(dir, QStringLiteral("inputs"), inputs, QSize(480, 400));
    shots += render_both_themes(dir, QStringLiteral("tabs_table"), tabs_and_table, QSize(560, 220));
    return shots;
}

bool render_svg(const QString& svg_path, const QString& png_path, QSize size) {
    QSvgRenderer renderer(svg_path);
    if (!renderer.isValid())
        return false;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the drawing may not cover them all.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawing fills the whole target and by default does not keep its proportions: a
        // 100x50 source asked for at 64x64 comes out stretched in height.
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    return image.save(png_path, "PNG");
}

} // namespace velarion::gallery
