#pragma once
// Shared by the main-window tests: the Italian fixture pipeline installed as the program's model.

#include <QString>

namespace velarion::testing {

// Installs the fixture pipeline "it_test_ner_lg" as "it_core_news_lg" in the private per-user models
// folder, makes Italian the working language and rebuilds the shared detector. False when the fixtures
// are missing (the caller skips).
bool install_italian_fixture_model();

// The files of a test: a folder of its own, removed afterwards.
QString write_text_file(const QString& dir, const QString& name, const QString& text);

} // namespace velarion::testing
