// Modal message boxes, answered by whichever front-end shows the dialog.
#pragma once

#include <functional>
#include <string>

namespace platform {

enum class MessageIcon { Information, Error, Question };
enum class MessageButtons { Ok, YesNoCancel };

// Answers, with the values the dialog framework uses for them.
enum MessageAnswer : int { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

// Shows `text` modally (brought to the foreground) and returns the answer. Callable from any
// thread; blocks the caller until the front-end answers.
int MessageBox(const std::wstring& text, MessageIcon icon, MessageButtons buttons);

// The front-end that answers message boxes. With none installed, the text goes to stderr and
// the answer is kAnswerOk, or kAnswerNo for a question (nobody is there to say yes).
using MessageBoxHandler = std::function<int(const std::wstring& text, MessageIcon, MessageButtons)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

} // namespace platform
