// A private temporary file: made under a name no other file had (never an existing file or a
// link planted there), readable and writable by this user alone, and removed again on every way
// out of the program short of being killed: when the object goes, and at exit() for any still
// alive. Reports and built images are written into one and then either used by name or moved
// over their target in one step, so a reader never sees half a file and a run that dies never
// leaves a truncated one behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace brenvo::platform {

class CTempFile {
public:
    // Makes the file in `directory`, named `prefix`, a random part, then `suffix`. Null when it
    // cannot be made; `error` then says why.
    static std::unique_ptr<CTempFile> Create(const std::filesystem::path& directory,
                                             const std::string& prefix, const std::string& suffix,
                                             std::string& error);
    // Closes the file and removes it, unless it was moved over its target.
    ~CTempFile();
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // Appends the whole run. False, with the system's reason, when it could not.
    bool Write(const std::uint8_t* data, std::size_t size, std::string& error);
    bool Write(const std::string& text, std::string& error);

    // Flushes the file to the disk and closes it; it stays under its name until this object goes.
    bool Finish(std::string& error);

    // Finishes the file and renames it over `target` in one step (replacing what was there). It
    // takes the replaced file's permissions, or a new file's (the umask's) when there was none.
    // The file is then the target's and is no longer removed. False, with the reason, when either
    // step fails; the temporary file is then still removed when this object goes.
    bool MoveOver(const std::filesystem::path& target, std::string& error);

private:
    CTempFile(std::filesystem::path path, int fd);

    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_moved = false;
};

}  // namespace brenvo::platform
