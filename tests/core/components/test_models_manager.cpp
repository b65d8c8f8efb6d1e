#include "core/models_manager.h"
#include "core/utils/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace velarion;

using velarion::testing::ScopedApplicationDir;

namespace {
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
// Points the application folder at an empty temporary folder while it lives: what a test puts beside the
// executable must never land in the build's bin/ folder, where the real program would find it.
const ModelInfo kModel{"xx_test_lg", "3.7.0", "https://example.invalid/x.whl", 1, std::nullopt};
} // namespace

TEST(ModelStore, Lookup) {
    const ScopedApplicationDir app_dir;
    const QString pkg = QDir(user_models_dir()).filePath(kModel.name);
    QDir(pkg).removeRecursively();
    EXPECT_TRUE(QFileInfo(user_models_dir()).isDir());
    EXPECT_FALSE(installed_model_path(kModel));
    QDir().mkpath(pkg + "/empty");
    EXPECT_FALSE(is_model_installed(kModel));
    touch(pkg + "/config.cfg");
    EXPECT_EQ(installed_model_path(kModel), pkg);
    touch(pkg + "/xx_test_lg-3.8.0/config.cfg");
    touch(pkg + "/XX_test_lg-3.6.0/config.cfg");
    EXPECT_EQ(installed_model_path(kModel), pkg + "/XX_test_lg-3.6.0");
    touch(pkg + "/xx_test_lg-3.7.0/config.cfg");
    EXPECT_EQ(installed_model_path(kModel), pkg + "/xx_test_lg-3.7.0");
    // A copy beside the executable wins and is not looked into.
    const QString beside = QDir(application_dir()).filePath("models/" + kModel.name);
    QDir().mkpath(beside);
    EXPECT_EQ(installed_model_path(kModel), beside);
    QDir(beside).removeRecursively();
    QDir(pkg).removeRecursively();
}

TEST(ModelStore, ItalianModel) {
    EXPECT_EQ(italian_model().name, "it_core_news_lg");
    EXPECT_EQ(italian_model().version, "3.7.0");
    EXPECT_EQ(italian_model().size_mb, 260);
    EXPECT_FALSE(italian_model().sha256);
}
