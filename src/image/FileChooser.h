// The seam through which the operator picks an image file.
#pragma once

#include <optional>
#include <string>

#include "ImageLoad.h"

namespace brenvo {

class IFileChooser {
public:
    virtual ~IFileChooser() = default;

    // Shows a modal choice of one existing firmware file ("*.bin" images and "*.hex" Intel HEX
    // files). Returns its full path, or nothing when the operator cancels. Called on the
    // user-interface thread.
    virtual std::optional<std::string> ChooseImageFile() = 0;

    // The chosen file, read once and checked (LoadImageFile); nothing when the operator cancels.
    // A chooser that already holds an image read and checked answers that instead, so that the
    // file is never read a second time.
    virtual std::optional<ImageLoad> ChooseImage() {
        std::optional<std::string> path = ChooseImageFile();
        if (!path) {
            return std::nullopt;
        }
        return LoadImageFile(*path);
    }
};

// A chooser that answers with a path fixed in advance (or a cancellation): for tools and tests.
class CFixedChooser final : public IFileChooser {
public:
    explicit CFixedChooser(std::optional<std::string> answer) : m_answer(std::move(answer)) {}
    std::optional<std::string> ChooseImageFile() override { return m_answer; }

private:
    std::optional<std::string> m_answer;
};

// A chooser that answers with an image loaded before: brenvo-flash checks (and hashes) its image
// before any device is touched, and the loader then programs exactly those bytes.
class CLoadedChooser final : public IFileChooser {
public:
    explicit CLoadedChooser(std::optional<ImageLoad> answer) : m_answer(std::move(answer)) {}
    std::optional<std::string> ChooseImageFile() override {
        if (!m_answer) {
            return std::nullopt;
        }
        return m_answer->image ? m_answer->image->path : std::string();
    }
    std::optional<ImageLoad> ChooseImage() override { return m_answer; }

private:
    std::optional<ImageLoad> m_answer;
};

}  // namespace brenvo
