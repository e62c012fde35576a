// Builds image files for tests: a header and records, written to a temporary file.
#pragma once

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "FileChooser.h"

namespace brenvo::test {

using brenvo::Bytes;

inline void AppendLe32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

struct ImageLayout {
    std::uint32_t recordCount = 0;
    std::uint32_t verifyAddress = 0;
    std::uint32_t verifyLength = 0x100;  // an empty verify region makes no valid image
    std::uint16_t imageCrc = 0;
    std::vector<Bytes> records;  // each written behind its length byte
    Bytes magic = {'C', 'K', 'Z', ' '};
};

inline Bytes ImageFileBytes(const ImageLayout& layout) {
    Bytes out = layout.magic;
    AppendLe32(out, layout.recordCount);
    AppendLe32(out, layout.verifyAddress);
    AppendLe32(out, layout.verifyLength);
    out.push_back(static_cast<std::uint8_t>(layout.imageCrc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(layout.imageCrc >> 8));
    out.resize(32, 0xA5);  // reserved bytes: any content is accepted
    for (const Bytes& record : layout.records) {
        out.push_back(static_cast<std::uint8_t>(record.size()));
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

// `bytes` as a loaded image, unchecked: for the tests of the engine and the core, to which the
// records are opaque. Real loads go through LoadImageFile and its check.
inline ImageLoad UncheckedLoad(const Bytes& bytes, const std::string& path = "test-image.bin") {
    auto image = std::make_shared<CheckedImage>();
    image->path = path;
    image->bytes = bytes;
    ImageLoad load;
    load.ok = true;
    load.path = path;
    load.image = std::move(image);
    return load;
}

// Answers Load File as a test tells it: a path (read and checked, as the window's chooser does),
// an image loaded beforehand (taken as it is), or a cancellation.
class CTestChooser final : public IFileChooser {
public:
    static CTestChooser Cancel() { return CTestChooser(); }
    static CTestChooser Path(std::string path) {
        CTestChooser chooser;
        chooser.m_path = std::move(path);
        return chooser;
    }
    static CTestChooser Loaded(ImageLoad load) {
        CTestChooser chooser;
        chooser.m_path = load.path;
        chooser.m_loaded = std::move(load);
        return chooser;
    }
    std::optional<std::string> ChooseImageFile() override { return m_path; }
    std::optional<ImageLoad> ChooseImage() override {
        return m_loaded ? m_loaded : IFileChooser::ChooseImage();
    }

private:
    std::optional<std::string> m_path;
    std::optional<ImageLoad> m_loaded;
};

// A file in the test's temporary directory, removed with the object.
class TempFile {
public:
    explicit TempFile(const Bytes& content, const std::string& name = "image.bin")
        : m_bytes(content) {
        static int counter = 0;
        m_path = (std::filesystem::temp_directory_path() /
                  ("brenvo-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
                   "-" + name))
                     .string();
        Write(content);
    }
    // Never throws: on Windows a file still open elsewhere cannot be removed yet.
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void Write(const Bytes& content) const {
        std::FILE* file = std::fopen(m_path.c_str(), "wb");
        if (!content.empty()) {
            std::fwrite(content.data(), 1, content.size(), file);
        }
        std::fclose(file);
    }
    const std::string& Path() const { return m_path; }
    // What the file was made with.
    const brenvo::Bytes& Content() const { return m_bytes; }

private:
    std::string m_path;
    brenvo::Bytes m_bytes;
};

}  // namespace brenvo::test
