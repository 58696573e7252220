#include "app/profile_edit.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/profile_file.h"
#include "app/profile_file_lock.h"
#include "app/profile_storage.h"
#include "app/same_file_key.h"

// What the edits of one file on one thread share: the outermost creates it.
struct ProfileEdit::Shared {
    Shared(const std::string& path, std::string key)
        : path(path), key(std::move(key)), lock(path) {}
    std::string path;
    std::string key;
    ProfileFileLock lock;
    ProfileLines lines;
    bool ok = false;
};

namespace {

// A save takes milliseconds; a temporary this old, found while the lock is held, belongs to
// a writer that was killed.
constexpr std::chrono::seconds kStaleTemporaryAge{60};

// The edits open on this thread, innermost last.
thread_local std::vector<ProfileEdit*> t_openEdits;

}  // namespace

ProfileEdit::ProfileEdit(const ProfileFile& file) {
    std::string key = SameFileKey(file.path());
    for (auto it = t_openEdits.rbegin(); it != t_openEdits.rend(); ++it)
        if ((*it)->m_shared->key == key) {
            m_shared = (*it)->m_shared;
            m_savepoint = m_shared->lines;
            break;
        }
    if (!m_shared) {
        // Threads of this process and other processes alike: each read-modify-write runs alone.
        m_shared = std::make_shared<Shared>(file.path(), std::move(key));
        std::string bytes;
        switch (ReadProfileBytes(m_shared->path, bytes)) {
            case ProfileRead::Failed:
                break;  // never replace a file we could not read
            case ProfileRead::Ok:
                m_shared->lines = ProfileLines(bytes);
                // A read-only file stays unchanged, as it would on a write in place.
                m_shared->ok = ::access(m_shared->path.c_str(), W_OK) == 0;
                break;
            case ProfileRead::Missing:
                m_shared->ok = true;
                break;
        }
    }
    t_openEdits.push_back(this);
}

ProfileEdit::~ProfileEdit() {
    if (!m_open) return;
    if (m_savepoint) m_shared->lines = std::move(*m_savepoint);
    close();
}

void ProfileEdit::close() {
    m_open = false;
    // Edits end innermost first; one ended out of order is taken out where it stands.
    auto it = std::find(t_openEdits.begin(), t_openEdits.end(), this);
    if (it != t_openEdits.end()) t_openEdits.erase(it);
    m_savepoint.reset();
    m_shared.reset();
}

bool ProfileEdit::ok() const {
    return m_open && m_shared->ok;
}

ProfileLines& ProfileEdit::lines() {
    return m_shared->lines;
}

bool ProfileEdit::commit() {
    if (!m_open) return false;
    const bool ok = m_shared->ok;
    if (m_savepoint || !ok) {
        close();
        return ok;
    }
    if (m_shared->lock.keepsOtherProcessesOut())
        RemoveStaleProfileTemporaries(m_shared->path, kStaleTemporaryAge);
    const bool written = ReplaceProfileBytes(m_shared->path, m_shared->lines.text());
    close();
    return written;
}

ProfileLines* ProfileEdit::OpenFor(const std::string& path) {
    if (t_openEdits.empty()) return nullptr;
    const std::string key = SameFileKey(path);
    for (auto it = t_openEdits.rbegin(); it != t_openEdits.rend(); ++it)
        if ((*it)->m_shared->key == key) return &(*it)->m_shared->lines;
    return nullptr;
}
