/*
 * Runs the upgrade dialog without a user and writes each visible change as a line, either as plain
 * "name: value" text or as one JSON object per line. Attach registers it as the dialog's observer
 * and installs a message-box handler that answers boxes itself. OnIdle decides what happens next.
 * It ends the dialog once an end state is reached, and in a state awaiting the start button it
 * presses start at most once per state change, only with the yes option, and otherwise cancels.
 * The last state seen gives the exit status.
 */
#include "ui/BatchFrontEnd.h"

#include "app/ZarnUpgradeToolDlg.h"
#include "platform/WideText.h"
#include "resources/DialogTemplates.h"
#include "ui/ExitStatus.h"

namespace {

// Names used in the output; every unknown id prints as "control".
const char* ControlName(int id)
{
    switch (id) {
    case resources::IDC_STATE_TEXT:
        return "heading";
    case resources::IDC_INFO_TEXT:
        return "info";
    case resources::IDC_VERSION_TEXT:
        return "version";
    case resources::IDC_START:
        return "start";
    case resources::IDOK_EXIT:
        return "exit";
    case resources::IDC_PROGRESS:
        return "progress";
    default:
        return "control";
    }
}

// Falls back to "information" for a value outside the enumeration.
const char* IconName(platform::MessageIcon icon)
{
    switch (icon) {
    case platform::MessageIcon::Information:
        return "information";
    case platform::MessageIcon::Error:
        return "error";
    case platform::MessageIcon::Question:
        return "question";
    }
    return "information";
}

const char* AnswerName(int answer)
{
    switch (answer) {
    case platform::kAnswerOk:
        return "ok";
    case platform::kAnswerCancel:
        return "cancel";
    case platform::kAnswerYes:
        return "yes";
    case platform::kAnswerNo:
        return "no";
    default:
        return "none";
    }
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Plain lines hold no line breaks: the texts are one line each.
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

} // namespace

CBatchFrontEnd::CBatchFrontEnd(std::FILE* out, Options options) : m_Out(out), m_Options(options) {}

CBatchFrontEnd::~CBatchFrontEnd()
{
    // The dialog has gone by now (it lives only while the application object runs it).
    if (m_pDialog != nullptr)
        platform::SetMessageBoxHandler({});
}

void CBatchFrontEnd::Attach(CZarnUpgradeToolDlg& dialog)
{
    m_pDialog = &dialog;
    // Seeded from the dialog so that ExitStatus holds a state even if no change ever arrives.
    m_nState = dialog.GetState();
    dialog.AddObserver(this);
    // The state the dialog starts in is never "changed" to; say it once.
    WriteLine(m_Options.json ? "{\"event\":\"state\",\"state\":" + std::to_string(m_nState) + "}"
                             : "state: " + std::to_string(m_nState));
    platform::SetMessageBoxHandler([this](const std::wstring& text, platform::MessageIcon icon,
                                          platform::MessageButtons buttons) {
        return AnswerMessageBox(text, icon, buttons);
    });
}

int CBatchFrontEnd::ExitStatus() const
{
    // Without Attach there is no dialog, which counts as a usage failure.
    return m_pDialog != nullptr ? ExitStatusForState(m_nState) : EXIT_FAILURE_USAGE;
}

void CBatchFrontEnd::WriteLine(const std::string& line)
{
    // The lock keeps lines from different threads whole, and the flush makes each line visible to
    // a reading process at once.
    std::lock_guard lock(m_Lock);
    std::fputs(line.c_str(), m_Out);
    std::fputc('\n', m_Out);
    std::fflush(m_Out);
}

void CBatchFrontEnd::OnControlChanged(const platform::Control& control, platform::Control::Change change)
{
    const std::string name = ControlName(control.Id());
    switch (change) {
    case platform::Control::Change::Position: {
        const std::string position = std::to_string(control.GetPos());
        // JSON progress events omit the control name; plain text uses it, for example "progress:
        // 40".
        WriteLine(m_Options.json ? "{\"event\":\"progress\",\"position\":" + position + "}" : name + ": " + position);
        break;
    }
    case platform::Control::Change::Enabled: {
        const bool enabled = control.IsWindowEnabled();
        WriteLine(m_Options.json ? "{\"event\":\"enabled\",\"control\":\"" + name +
                                       "\",\"enabled\":" + (enabled ? "true" : "false") + "}"
                                 : name + ": " + (enabled ? "enabled" : "disabled"));
        break;
    }
    case platform::Control::Change::Text: {
        const std::string text = platform::Narrow(control.GetWindowText());
        // A button's text is its caption; say so, so that "start: Start" is not read as a state.
        const std::string label = control.Kind() == platform::ControlKind::Button ? name + " caption" : name;
        WriteLine(m_Options.json ? "{\"event\":\"text\",\"control\":\"" + name + "\",\"text\":" + JsonString(text) + "}"
                                 : label + ": " + OneLine(text));
        break;
    }
    }
}

void CBatchFrontEnd::OnStateChanged(int state)
{
    // The change counter lets OnIdle tell whether the dialog has moved on since it last pressed
    // start.
    ++m_nStateChanges;
    m_nState = state;
    WriteLine(m_Options.json ? "{\"event\":\"state\",\"state\":" + std::to_string(state) + "}"
                             : "state: " + std::to_string(state));
}

void CBatchFrontEnd::OnIdle()
{
    // m_bEnding prevents a second EndDialog while the first is pending; after OnClosed nothing
    // more is done.
    if (m_pDialog == nullptr || m_bEnding || m_bClosed)
        return;
    const int state = m_pDialog->GetState();
    if (IsEndState(state)) {
        m_bEnding = true;
        m_pDialog->EndDialog(platform::IDCANCEL);
        return;
    }
    const bool startable = state == CZarnUpgradeToolDlg::STATE_READY ||
                           state == CZarnUpgradeToolDlg::STATE_RECOVERY_REQUIRED ||
                           state == CZarnUpgradeToolDlg::STATE_CONFIRM_UPGRADE ||
                           state == CZarnUpgradeToolDlg::STATE_CONFIRM_RECOVERY;
    if (!startable)
        return;
    // Cancels when yes was not given, when start was already pressed in this same state (pressing
    // again would repeat without progress), or when the start button is disabled.
    if (!m_Options.yes || m_nPressedAtChange == m_nStateChanges || !m_pDialog->StartButton().IsWindowEnabled()) {
        m_bEnding = true;
        m_pDialog->EndDialog(platform::IDCANCEL);
        return;
    }
    // Recorded before posting, so a later idle call in the same state sees that the press was
    // made.
    m_nPressedAtChange = m_nStateChanges;
    WriteLine(m_Options.json ? "{\"event\":\"press\",\"button\":\"start\"}" : "press: start");
    // Posted rather than called, so the press is handled by the message loop after OnIdle returns.
    m_pDialog->PostMessage(platform::WM_COMMAND, CZarnUpgradeToolDlg::IDC_START);
}

void CBatchFrontEnd::OnClosed(int /*result*/)
{
    m_bClosed = true;
    // The status comes from the last state recorded by Attach or OnStateChanged.
    const int status = ExitStatus();
    WriteLine(m_Options.json ? "{\"event\":\"exit\",\"status\":" + std::to_string(status) + "}"
                             : "exit: " + std::to_string(status));
}

int CBatchFrontEnd::AnswerMessageBox(const std::wstring& text, platform::MessageIcon icon,
                                     platform::MessageButtons buttons)
{
    // Nobody is there to agree to closing in the middle of an upgrade.
    const int answer = buttons == platform::MessageButtons::YesNoCancel ? platform::kAnswerNo : platform::kAnswerOk;
    // Every button set other than Yes/No/Cancel is answered OK; the answer is logged along with
    // the text.
    const std::string narrow = platform::Narrow(text);
    if (m_Options.json) {
        WriteLine("{\"event\":\"message\",\"icon\":\"" + std::string(IconName(icon)) + "\",\"text\":" +
                  JsonString(narrow) + ",\"answer\":\"" + AnswerName(answer) + "\"}");
    } else {
        WriteLine("message (" + std::string(IconName(icon)) + "): " + OneLine(narrow) + " -> " + AnswerName(answer));
    }
    return answer;
}
