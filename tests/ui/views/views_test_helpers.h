#pragma once
// Helpers of the view tests: acting on a modal dialog once its exec() is running, and sessions to show.

#include "core/session.h"
#include "ui/mapping_table_model.h"
#include "ui/mapping_viewer.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace velarion::testing {

// Runs `act` on the first modal dialog of type T that exec() shows after this call, from inside its event
// loop. The returned timer keeps looking until it has acted (or is destroyed).
template <typename T> std::unique_ptr<QTimer> when_modal(std::function<void(T*)> act) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, [raw, act = std::move(act)] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            raw->stop();
            act(dialog);
        }
    });
    timer->start();
    return timer;
}

// The viewer's table as a person reads it: its row count, a cell's text, and a row's box set as a click
// on it would (nothing happens when it already shows that state).
inline int row_count(const ui::MappingViewer& viewer) {
    return viewer.model()->rowCount();
}
inline QString cell_text(const ui::MappingViewer& viewer, int row, int column) {
    return viewer.model()->index(row, column).data().toString();
}
inline void set_row_checked(ui::MappingViewer& viewer, int row, bool checked) {
    if (viewer.is_row_checked(row) != checked)
        viewer.toggle_row(row);
}

// A session holding the given (entity type, original, alias) rows in order.
inline Session session_of(const std::vector<MappingEntry>& rows, const QString& id = QString()) {
    Session session(id);
    for (const MappingEntry& row : rows)
        session.register_alias(row.entity_type, row.original, row.alias);
    return session;
}

// A dozen rows of five entity types, as one anonymized letter gives them.
inline std::vector<MappingEntry> letter_rows() {
    return {
        {"PERSON", "Mario Rossi", "Luca Bianchi"},
        {"PERSON", "Giulia Verdi", "Anna Neri"},
        {"EMAIL_ADDRESS", "mario.rossi@example.it", "luca.bianchi@example.org"},
        {"PHONE_NUMBER", "+39 333 123 4567", "+39 347 765 4321"},
        {"IBAN_CODE", "IT60X0542811101000000123456", "IT02L1234512345123456789012"},
        {"LOCATION", "Milano", "Torino"},
        {"PERSON", "Paolo Gialli", "Marco Blu"},
        {"LOCATION", "Via Roma 12", "Corso Italia 7"},
        {"EMAIL_ADDRESS", "giulia@studio-verdi.it", "anna@studio-neri.it"},
        {"PHONE_NUMBER", "02 1234 5678", "011 8765 4321"},
        {"LOCATION", "Bologna", "Genova"},
        {"IBAN_CODE", "IT40S0542811101000000654321", "IT75Z9876598765987654321098"},
    };
}

} // namespace velarion::testing
