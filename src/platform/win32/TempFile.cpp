// Made with CREATE_NEW (never an existing file or a planted link) under a random name, and
// opened as a C runtime descriptor for the shared writing code. Who may read it is the folder's
// access list: the user's temporary folder lets in that user (and administrators) alone.
#include "TempFile.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <set>

#include "WriteAll.h"
#include "win32/SystemErrorText.h"

namespace brenvo::platform {
namespace {

using win32::SystemErrorText;

// Bounds the retries when a random name is already taken.
constexpr int NAME_TRIES = 16;

// The temporary files alive now, so that exit() still removes them.
struct LiveFiles {
    std::mutex mutex;
    std::set<std::wstring> paths;
};

// Made on first use, together with the one exit handler that empties it. The object is never
// freed, so a CTempFile destroyed late in the exit can still call Track.
LiveFiles& Live() {
    static LiveFiles* live = [] {
        auto* files = new LiveFiles;
        std::atexit([] {
            LiveFiles& all = Live();
            std::lock_guard lock(all.mutex);
            for (const std::wstring& path : all.paths) {
                // Works on a file that is still open too, because Create shares deletion; the file
                // then goes when its last handle closes.
                DeleteFileW(path.c_str());
            }
            all.paths.clear();
        });
        return files;
    }();
    return *live;
}

// Erasing a path that is not in the set does nothing, so the destructor may untrack again after
// MoveOver has.
void Track(const std::wstring& path, bool alive) {
    LiveFiles& live = Live();
    std::lock_guard lock(live.mutex);
    if (alive) {
        live.paths.insert(path);
    } else {
        live.paths.erase(path);
    }
}

// Twelve characters, each picked by a remainder below 36: 0 gives "a", 27 gives "1". The mutex is
// there because threads share the one random device.
std::wstring RandomPart() {
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    constexpr wchar_t DIGITS[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring part;
    for (int i = 0; i < 12; ++i) {
        part += DIGITS[device() % 36];
    }
    return part;
}

}  // namespace

// Returns the open file's owner, or null with `error` set. The folder must exist already, as it is
// not made here.
std::unique_ptr<CTempFile> CTempFile::Create(const std::filesystem::path& directory,
                                             const std::string& prefix, const std::string& suffix,
                                             std::string& error) {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::filesystem::path path;
    for (int attempt = 0; attempt < NAME_TRIES && file == INVALID_HANDLE_VALUE; ++attempt) {
        path =
            directory / (win32::WideFromUtf8(prefix) + RandomPart() + win32::WideFromUtf8(suffix));
        file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a taken name is worth another try; an error such as a missing folder would come
        // back for every name.
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    const DWORD createError = GetLastError();
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemErrorText(createError);
        return nullptr;
    }
    // From here the descriptor owns the handle, so later code closes only the descriptor.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        DeleteFileW(path.c_str());
        error = "the file cannot be given a descriptor";
        return nullptr;
    }
    // Tracked only once nothing more can fail; the failure above deletes its file itself.
    Track(path.native(), true);
    return std::unique_ptr<CTempFile>(new CTempFile(path, fd));
}

CTempFile::CTempFile(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}

// After a successful MoveOver the old name is no longer this object's, so nothing is deleted.
// Otherwise the file is closed first, so that its name is free as soon as it is deleted, and
// untracked last, so that an exit in between still finds it.
CTempFile::~CTempFile() {
    if (m_fd >= 0) {
        _close(m_fd);
    }
    if (!m_moved) {
        DeleteFileW(m_path.c_str());
    }
    Track(m_path.native(), false);
}

// True only when every byte was taken; after a failure part of the data may be in the file.
// Refused once Finish has closed it.
bool CTempFile::Write(const std::uint8_t* data, std::size_t size, std::string& error) {
    if (m_fd < 0) {
        error = "the file is closed";
        return false;
    }
    return WriteAll(m_fd, data, size, &error) == size;
}

bool CTempFile::Write(const std::string& text, std::string& error) {
    return Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error);
}

bool CTempFile::Finish(std::string& error) {
    if (m_fd < 0) {
        return true;
    }
    // A full disk or a quota often shows only now, at the flush or the close.
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(m_fd));
    const bool flushed = FlushFileBuffers(file) != 0;
    // Kept now, since the close may overwrite the thread's last error.
    const DWORD flushError = GetLastError();
    const bool closed = _close(m_fd) == 0;
    // Cleared even when the close failed: the number may be given to another file, which the
    // destructor would then close.
    m_fd = -1;
    if (!flushed) {
        error = SystemErrorText(flushError);
        return false;
    }
    if (!closed) {
        error = "the file could not be closed";
        return false;
    }
    return true;
}

// Flushes and closes before the rename, so the target is not replaced when that fails. If the move
// fails, the file keeps its temporary name and the destructor removes it.
bool CTempFile::MoveOver(const std::filesystem::path& target, std::string& error) {
    if (!Finish(error)) {
        return false;
    }
    // Copying is not allowed by these flags, so a target on another volume fails.
    if (!MoveFileExW(m_path.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = SystemErrorText(GetLastError());
        return false;
    }
    m_moved = true;
    // Otherwise the exit handler could delete a later file of the same name.
    Track(m_path.native(), false);
    return true;
}

}  // namespace brenvo::platform
