// The drop zone with real drag events: what it accepts at entry, which signal a drop gives (existing local
// files and folders before text), the hover state of its style hook, and that the signal arrives only after
// the drop event has returned.

#include "ui/drop_zone.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using velarion::ui::DropZone;

namespace {

// Creates a one-byte file and returns its path. The file has to be on disk because the zone passes
// on only paths that exist; QFile closes it on return.
QString touch(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    return path;
}

// sendEvent runs the handler before it returns, so the event can live on the stack and its
// accepted flag is the zone's answer. The mime data is only pointed to and must outlive the call.
bool send_enter(DropZone& zone, const QMimeData& mime) {
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &event);
    return event.isAccepted();
}

bool send_drop(DropZone& zone, const QMimeData& mime) {
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&zone, &event);
    return event.isAccepted();
}

QString drag_state(const DropZone& zone) {
    return zone.property("drag").toString();
}

} // namespace

TEST(DropZone, IsBuiltWithItsHooksAndPlaceholder) {
    DropZone zone("Drop files here");
    EXPECT_TRUE(zone.acceptDrops());
    EXPECT_EQ(zone.minimumHeight(), 120);
    EXPECT_EQ(zone.frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(zone.property("role").toString(), "dropzone");
    EXPECT_EQ(drag_state(zone), "idle");
    ASSERT_NE(zone.label(), nullptr);
    EXPECT_EQ(zone.label()->text(), "Drop files here");
    EXPECT_EQ(zone.label()->property("role").toString(), "muted");
    EXPECT_TRUE(zone.label()->wordWrap());

    // Changing the text must leave the style hooks alone, so both properties are read again
    // afterwards.
    zone.set_placeholder("Drop the AI response");
    EXPECT_EQ(zone.label()->text(), "Drop the AI response");
    EXPECT_EQ(zone.property("role").toString(), "dropzone");
    EXPECT_EQ(drag_state(zone), "idle");
}

TEST(DropZone, EnterAcceptsUrlsOrTextAndHoversUntilLeave) {
    DropZone zone("p");
    QMimeData nothing;
    // A custom format offers neither URLs nor text, so entry is refused and the hover state never
    // starts.
    nothing.setData("application/x-custom", "bytes");
    EXPECT_FALSE(send_enter(zone, nothing));
    EXPECT_EQ(drag_state(zone), "idle");

    QMimeData text;
    text.setText("hello");
    EXPECT_TRUE(send_enter(zone, text));
    EXPECT_EQ(drag_state(zone), "hover");
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&zone, &leave);
    EXPECT_EQ(drag_state(zone), "idle");

    QMimeData urls;
    // A web address is enough at entry although it names no local file; whether the data is usable
    // is settled at the drop.
    urls.setUrls({QUrl("https://example.org/")});
    EXPECT_TRUE(send_enter(zone, urls));
    EXPECT_EQ(drag_state(zone), "hover");
}

TEST(DropZone, ExistingLocalFilesAndFoldersWinOverTextInUrlOrder) {
    QTemporaryDir dir;
    // b is created and listed before a, so a result sorted by name would differ from one in URL
    // order.
    const QString b = touch(dir, "b.txt");
    const QString a = touch(dir, "a.pdf");
    QDir(dir.path()).mkdir("folder");
    const QString folder = dir.filePath("folder");

    DropZone zone("p");
    // The spies record an emission as it happens, so a count of zero right after the drop shows
    // that the signal was deferred, not merely unread.
    QSignalSpy files(&zone, &DropZone::files_dropped);
    QSignalSpy texts(&zone, &DropZone::text_dropped);
    QMimeData mime;
    // Of the five URLs, the missing file and the web address are dropped out, leaving b, folder,
    // a. One unusable entry does not spoil the rest.
    mime.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(dir.filePath("gone.txt")),
                  QUrl("https://example.org/x.pdf"), QUrl::fromLocalFile(folder), QUrl::fromLocalFile(a)});
    mime.setText("some text that must be ignored");
    send_enter(zone, mime);
    EXPECT_TRUE(send_drop(zone, mime));
    EXPECT_EQ(drag_state(zone), "idle");

    // Handed on only after the drop event has returned.
    EXPECT_EQ(files.count(), 0);
    // Runs the emission that the drop left waiting in the event loop.
    QCoreApplication::processEvents();
    ASSERT_EQ(files.count(), 1);
    // The first index picks the emission, the second its argument: a single signal carries the
    // whole list.
    EXPECT_EQ(files[0][0].toStringList(), (QStringList{b, folder, a}));
    EXPECT_EQ(texts.count(), 0);
}

TEST(DropZone, DropsWithoutUsableFilesFallBackToTextOrAreRefused) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        QList<QUrl> urls;
        QString text;
        bool accepted;
    } cases[] = {
        {"plain text", {}, "Mario Rossi, via Roma 1", true},
        {"web address with text", {QUrl("https://example.org/")}, "https://example.org/", true},
        {"missing file, no text", {QUrl::fromLocalFile(dir.filePath("gone.txt"))}, QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new zone and new spies for each case keep the counts and the drag state from carrying
        // over.
        DropZone zone("p");
        QSignalSpy files(&zone, &DropZone::files_dropped);
        QSignalSpy texts(&zone, &DropZone::text_dropped);
        QMimeData mime;
        // URLs and text are set only when the case has them, so the mime data does not announce a
        // format that the source would not have offered.
        if (!c.urls.isEmpty())
            mime.setUrls(c.urls);
        if (!c.text.isEmpty())
            mime.setText(c.text);
        send_enter(zone, mime);
        EXPECT_EQ(send_drop(zone, mime), c.accepted);
        // The hover state ends with the drop whether it was accepted or refused, since no leave
        // event follows a drop.
        EXPECT_EQ(drag_state(zone), "idle");
        // Text is deferred like files: nothing may arrive until events are processed.
        EXPECT_EQ(texts.count(), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(files.count(), 0);
        // Qt offers the addresses of a drop as its text too; only text the source itself gave is taken.
        ASSERT_EQ(texts.count(), c.text.isEmpty() ? 0 : 1);
        // Without text there is no recorded emission, and indexing the empty spy would be out of
        // range.
        if (!c.text.isEmpty()) {
            EXPECT_EQ(texts[0][0].toString(), c.text);
        }
    }
}

TEST(DropZone, NoSignalReachesAZoneDestroyedBeforeTheEventLoop) {
    QTemporaryDir dir;
    const QString file = touch(dir, "a.txt");
    // Declared outside the inner block because the lambda holds a reference to it and it is read
    // after the zone is gone.
    int received = 0;
    {
        DropZone zone("p");
        QObject::connect(&zone, &DropZone::files_dropped, [&received] { ++received; });
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        send_drop(zone, mime);
    }
    // The zone no longer exists when the loop runs. A deferred emission therefore has to be tied
    // to the zone's lifetime, so that it lapses with the zone instead of reaching a destroyed
    // object.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);
}
