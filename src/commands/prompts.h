// What a handler may ask of the person at the terminal, handed in by the front end that calls it:
// the command line asks on its own terminal; a front end without one runs the handlers
// non-interactively, and they never ask.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "commands/error.h"

namespace tarvic::commands {

// The answer to a yes/no question; NoTerminal when it could not be asked at all.
enum class Answer { Yes, No, NoTerminal };

// Asks a person a yes/no question.
using Confirm = std::function<Answer(std::string_view question)>;
// A text to store, and whether the person wrote it in the editor. The editor's own file of it stays
// until the text is stored or kept somewhere else, so that no failure after the editor closed
// loses what was typed.
class EditedText {
  public:
    // A text given some other way than the editor (an argument, a request).
    static EditedText given(std::string text) { return EditedText(std::move(text), false, {}); }
    // A text saved in the editor, with the path of the editor's file of it (empty for none).
    static EditedText from_editor(std::string text, std::string draft = {}) {
        return EditedText(std::move(text), true, std::move(draft));
    }

    const std::string& text() const { return m_text; }
    bool from_editor() const { return m_from_editor; }
    // The text is stored or kept elsewhere: the editor's file of it goes.
    void discard() const;

  private:
    EditedText(std::string text, bool from_editor, std::string draft)
        : m_text(std::move(text)), m_from_editor(from_editor), m_draft(std::move(draft)) {}

    std::string m_text;
    bool m_from_editor;
    std::string m_draft;
};

// Opens the person's editor on a seed text; gives back the saved text.
using Editor = std::function<Result<EditedText, CliError>(std::string_view seed)>;

}  // namespace tarvic::commands
