// The editor's file of an edited text, removed once the text is safe elsewhere.
#include "commands/prompts.h"

#include <unistd.h>

namespace tarvic::commands {

void EditedText::discard() const {
    if (!m_draft.empty()) ::unlink(m_draft.c_str());
}

}  // namespace tarvic::commands
