// The seam through which the operator picks an image file.
#pragma once

#include <optional>
#include <string>

namespace brenvo {

class IFileChooser {
public:
    virtual ~IFileChooser() = default;

    // Shows a modal choice of one existing "*.bin" file. Returns its full path, or nothing when the
    // operator cancels. Called on the user-interface thread.
    virtual std::optional<std::string> ChooseImageFile() = 0;
};

// A chooser that answers with a path fixed in advance (or a cancellation): for tools and tests.
class CFixedChooser final : public IFileChooser {
public:
    explicit CFixedChooser(std::optional<std::string> answer) : m_answer(std::move(answer)) {}
    std::optional<std::string> ChooseImageFile() override { return m_answer; }

private:
    std::optional<std::string> m_answer;
};

}  // namespace brenvo
