/*
 * Provides the inputs of a download and unpack test: archives with chosen entries, and an HTTP
 * server on the loopback address to fetch them from. The pieces chain: tree_members turns a folder
 * into members, write_zip packs them, read_all loads the archive and FileServer::put offers it
 * under a path that url turns into a full address. The server answers on its own thread, so its
 * table of bodies is guarded by a mutex.
 */
#pragma once
// Small ZIP archives and a local web server for the installer tests.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace components_test {

// With only name and data given, a member is a regular file with mode 0644. perm counts for files
// alone; write_zip gives folders 0755 and links 0777.
struct Member {
    enum Kind { File, Dir, Symlink };
    std::string name;
    std::string data; // the file's bytes, or the link's target
    Kind kind = File;
    int perm = 0644;
};

// Writes the members, names exactly as given, into a ZIP file at `path`.
inline void write_zip(const QString& path, const std::vector<Member>& members) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        if (m.kind == Member::Dir) {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else if (m.kind == Member::Symlink) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_perm(e, 0777);
            archive_entry_set_symlink(e, m.data.c_str());
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, m.perm);
            // The size belongs to the entry's header, so it is set before the header is written
            // and must equal the bytes that follow.
            archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        }
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << m.name;
        if (m.kind == Member::File && !m.data.empty())
            archive_write_data(a, m.data.data(), m.data.size());
        archive_entry_free(e);
    }
    // Closing writes the ZIP's central directory; the archive is complete only after this.
    archive_write_close(a);
    archive_write_free(a);
}

// Every file below `dir`, named `prefix` + its relative path.
inline std::vector<Member> tree_members(const QString& dir, const std::string& prefix) {
    std::vector<Member> out;
    // Without the Hidden filter, dot files are left out, and empty folders leave no member.
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        const QByteArray bytes = f.readAll();
        // The prefix is joined as it is and needs its own slash: "pkg/" with lib/a.txt gives
        // "pkg/lib/a.txt". File modes are not carried over.
        out.push_back({prefix + QDir(dir).relativeFilePath(file).toStdString(), bytes.toStdString()});
    }
    return out;
}

// A file that cannot be opened gives the same empty array as an empty file.
inline QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Serves the bodies put into it on 127.0.0.1; an unknown path answers 404.
class FileServer {
public:
    FileServer() {
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted before the lookup, so requests answered with 404 are hits too.
            ++hits_;
            const auto it = bodies_.find(req.path);
            if (it == bodies_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // Binding before the thread starts makes the port known to url, and connections have a
        // socket to reach.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits for the listening loop, so that a server destroyed at once is already running when
        // stop is called.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FileServer() {
        server_.stop();
        // stop makes the listening call return; the thread must be joined before the members it
        // uses are destroyed.
        thread_.join();
    }
    // Paths start with a slash, as the request's path does. A second body for the same path
    // replaces the first, even while the server runs.
    void put(const std::string& path, const QByteArray& body) {
        std::lock_guard<std::mutex> lock(mutex_);
        bodies_[path] = body.toStdString();
    }
    QString url(const std::string& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromStdString(path));
    }
    int hits() const { return hits_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    // Atomic because hits() reads it without taking the mutex.
    std::atomic<int> hits_{0};
};

} // namespace components_test
