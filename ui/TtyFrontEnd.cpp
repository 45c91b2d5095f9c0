/*
 * Shows the dialog in a terminal and turns keys into dialog commands. The observer callbacks copy
 * control texts, Start's enabled state and the progress position into fields under m_Lock and mark
 * the screen dirty; Draw repaints the whole box on idle and on close. A reader thread started by
 * Attach polls the input and a wake pipe, and either answers the open question or posts Start,
 * Exit or close messages to the dialog. AnswerMessageBox runs on whichever thread shows a box: it
 * publishes a Question, draws it, and blocks on m_Answered until a key or a stop. StopInput wakes
 * and joins the reader, and the destructor then puts the terminal back.
 */
#include "ui/TtyFrontEnd.h"

#include "app/ZarnUpgradeToolDlg.h"
#include "platform/WideText.h"
#include "resources/DialogTemplates.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Inner width of the box; each drawn row is kWidth plus 4 characters ("| " and " |").
constexpr int kWidth = 64;

std::string Fit(const std::string& text, std::size_t width)
{
    // Pads or cuts to exactly `width`, so the right border lines up: "abc" at width 5 becomes "abc
    // ".
    return text.size() > width ? text.substr(0, width) : text + std::string(width - text.size(), ' ');
}

// Breaks a text into lines of at most `width` characters at blanks.
std::vector<std::string> Wrap(const std::string& text, std::size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // Starts a new line when the blank plus the word would pass the width: at width 10, "hello
        // there" gives 5 + 1 + 5 = 11, so "hello" is pushed first.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // A word longer than the width is cut into width-sized pieces: 25 characters at width 10
        // push two lines of 10 and keep 5.
        while (line.size() > width) {
            lines.push_back(line.substr(0, width));
            line.erase(0, width);
        }
        // end + 1 skips the blank; after the last word end equals size(), so start passes the end
        // and the loop stops.
        start = end + 1;
    }
    // An empty text still gives one empty line, so its row is drawn.
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

CTtyFrontEnd::CTtyFrontEnd(int in, std::FILE* out) : m_nIn(in), m_Out(out)
{
    // Without the pipe both ends stay -1; the reader then polls only the input and notices a stop
    // through its 200 ms timeout.
    if (::pipe2(m_nWake, O_CLOEXEC) != 0) {
        m_nWake[0] = -1;
        m_nWake[1] = -1;
    }
    // Raw mode is set only on a terminal whose settings could be read, since those saved settings
    // are what the destructor restores.
    if (::isatty(m_nIn) != 0 && ::tcgetattr(m_nIn, &m_Saved) == 0) {
        termios raw = m_Saved;
        // Without ICANON keys arrive one at a time without Enter, and without ECHO they are not
        // printed; VMIN 1 and VTIME 0 make read wait for a single byte.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        m_bRaw = ::tcsetattr(m_nIn, TCSANOW, &raw) == 0;
    }
}

CTtyFrontEnd::~CTtyFrontEnd()
{
    // The reader is stopped and joined first, so it no longer uses the input or the pipe when the
    // terminal is restored and the pipe closed.
    StopInput();
    // A non-null dialog means Attach installed the message-box handler, so only then is it
    // cleared.
    if (m_pDialog != nullptr)
        platform::SetMessageBoxHandler({});
    if (m_bRaw)
        ::tcsetattr(m_nIn, TCSANOW, &m_Saved);
    for (int fd : m_nWake) {
        if (fd >= 0)
            ::close(fd);
    }
}

void CTtyFrontEnd::Attach(CZarnUpgradeToolDlg& dialog)
{
    // The dialog pointer is set before the reader starts, because HandleKey posts to it.
    m_pDialog = &dialog;
    dialog.AddObserver(this);
    platform::SetMessageBoxHandler([this](const std::wstring& text, platform::MessageIcon icon,
                                          platform::MessageButtons buttons) {
        return AnswerMessageBox(text, icon, buttons);
    });
    m_Reader = std::thread([this] { ReadKeys(); });
}

void CTtyFrontEnd::OnControlChanged(const platform::Control& control, platform::Control::Change)
{
    std::lock_guard lock(m_Lock);
    // The text is read for every control, and any change marks the screen dirty, even for ids not
    // drawn.
    const std::string text = platform::Narrow(control.GetWindowText());
    switch (control.Id()) {
    case resources::IDC_STATE_TEXT:
        m_strHeading = text;
        break;
    case resources::IDC_INFO_TEXT:
        m_strInfo = text;
        break;
    case resources::IDC_VERSION_TEXT:
        m_strVersion = text;
        break;
    case resources::IDC_START:
        m_bStartEnabled = control.IsWindowEnabled();
        break;
    case resources::IDC_PROGRESS:
        m_nProgress = control.GetPos();
        break;
    default:
        break;
    }
    m_bDirty = true;
}

void CTtyFrontEnd::OnStateChanged(int)
{
    std::lock_guard lock(m_Lock);
    m_bDirty = true;
}

void CTtyFrontEnd::OnIdle()
{
    // Drawing happens only here and on close, so several changes between idle calls give a single
    // repaint.
    Draw();
}

void CTtyFrontEnd::OnClosed(int)
{
    // The last screen is drawn before the reader stops; StopInput joins the reader, so this call
    // waits for it.
    Draw();
    StopInput();
}

void CTtyFrontEnd::Draw()
{
    std::lock_guard lock(m_Lock);
    // An open question is redrawn on every call even when nothing changed.
    if (!m_bDirty && !m_Question)
        return;
    m_bDirty = false;
    // ANSI escapes that move the cursor home and clear the screen, so each draw replaces the last
    // one.
    std::string screen = "\x1b[H\x1b[2J";
    const std::string rule = "+" + std::string(kWidth + 2, '-') + "+\n";
    auto row = [&](const std::string& text) { screen += "| " + Fit(text, kWidth) + " |\n"; };
    screen += "+- Tessary Dravik Push-to-Talk Software Upgrade Tool " + std::string(kWidth - 50, '-') + "+\n";
    row("");
    row(m_strHeading);
    row("");
    for (const std::string& line : Wrap(m_strInfo, kWidth))
        row(line);
    row("");
    for (const std::string& line : Wrap(m_strVersion, kWidth))
        row(line);
    row("");
    // Scales the 0–100 position to 40 cells: 50 gives 20 '#' and 20 '.'.
    const int filled = m_nProgress * 40 / 100;
    row("[" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(40 - filled), '.') +
        "] " + std::to_string(m_nProgress) + "%");
    row("");
    // Both Start labels are 13 characters wide, so the Exit label stays in place.
    row(std::string(m_bStartEnabled ? "[ Start (s) ]" : "  Start      ") + "   [ Exit (x) ]");
    screen += rule;
    if (m_Question) {
        screen += "\n";
        // The question is wrapped to the full box width, kWidth + 4, since it is drawn below the
        // box.
        for (const std::string& line : Wrap(platform::Narrow(m_Question->text), kWidth + 4))
            screen += line + "\n";
        screen += m_Question->buttons == platform::MessageButtons::YesNoCancel ? "[y]es  [n]o  [c]ancel\n"
                                                                               : "[Enter] OK\n";
    }
    std::fputs(screen.c_str(), m_Out);
    std::fflush(m_Out);
}

int CTtyFrontEnd::AnswerMessageBox(const std::wstring& text, platform::MessageIcon icon,
                                   platform::MessageButtons buttons)
{
    {
        std::lock_guard lock(m_Lock);
        // The question is published and the lock released before Draw, which takes the lock
        // itself.
        m_Question = Question{text, icon, buttons, std::nullopt};
    }
    Draw();
    std::unique_lock lock(m_Lock);
    // The predicate guards against spurious wakeups; it also gives way when input ends or the
    // front-end stops, and a missing answer then becomes No or OK.
    m_Answered.wait(lock, [this] { return m_Question->answer.has_value() || m_bStop; });
    // With no keyboard left, a question is not agreed to.
    const int answer = m_Question->answer.value_or(
        buttons == platform::MessageButtons::YesNoCancel ? platform::kAnswerNo : platform::kAnswerOk);
    // Clearing the question and marking the screen dirty makes the next draw remove it.
    m_Question.reset();
    m_bDirty = true;
    return answer;
}

void CTtyFrontEnd::HandleKey(char key)
{
    {
        std::lock_guard lock(m_Lock);
        // While a question is open every key is consumed here; keys that match no answer are
        // dropped and never reach the dialog.
        if (m_Question) {
            const bool question = m_Question->buttons == platform::MessageButtons::YesNoCancel;
            // OK boxes accept Enter, space or 'o'; Yes/No/Cancel boxes take y, n, or c and Escape
            // (27) for Cancel.
            if (!question && (key == '\n' || key == '\r' || key == ' ' || key == 'o'))
                m_Question->answer = platform::kAnswerOk;
            else if (question && (key == 'y' || key == 'Y'))
                m_Question->answer = platform::kAnswerYes;
            else if (question && (key == 'n' || key == 'N'))
                m_Question->answer = platform::kAnswerNo;
            else if (question && (key == 'c' || key == 'C' || key == 27))
                m_Question->answer = platform::kAnswerCancel;
            if (m_Question->answer)
                m_Answered.notify_all();
            return;
        }
    }
    // The lock is already released here, so posting to the dialog happens without holding m_Lock.
    if (m_pDialog == nullptr)
        return;
    switch (key) {
    case 's':
    case 'S':
    case '\n':
    case '\r':
        // Enter presses Start only when no question is open, since questions take the key first.
        m_pDialog->PostMessage(platform::WM_COMMAND, CZarnUpgradeToolDlg::IDC_START);
        break;
    case 'x':
    case 'X':
        // 'x' posts the Exit button's IDOK command, while 'q' and Escape post WM_CLOSE.
        m_pDialog->PostMessage(platform::WM_COMMAND, platform::IDOK);
        break;
    case 'q':
    case 'Q':
    case 27:
        m_pDialog->PostMessage(platform::WM_CLOSE);
        break;
    default:
        break;
    }
}

void CTtyFrontEnd::ReadKeys()
{
    while (!m_bStop) {
        pollfd fds[2] = {{m_nIn, POLLIN, 0}, {m_nWake[0], POLLIN, 0}};
        // The 200 ms timeout lets the loop recheck m_bStop even when no pipe exists.
        if (::poll(fds, m_nWake[0] >= 0 ? 2 : 1, 200) <= 0)
            continue;
        // A wake byte is checked before the input, so a stop wins over keys still waiting.
        if ((fds[1].revents & POLLIN) != 0)
            break;
        // POLLHUP is included so a closed input leads to a read that returns 0 and ends the loop.
        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
            char key = 0;
            if (::read(m_nIn, &key, 1) != 1) {
                // End of input: nobody can press anything any more.
                std::lock_guard lock(m_Lock);
                // Setting the stop under the lock and notifying releases any waiting question with
                // its default answer.
                m_bStop = true;
                m_Answered.notify_all();
                break;
            }
            HandleKey(key);
        }
    }
}

void CTtyFrontEnd::StopInput()
{
    {
        std::lock_guard lock(m_Lock);
        // The stop is set and notified under the lock so a waiting AnswerMessageBox cannot miss
        // it.
        m_bStop = true;
        m_Answered.notify_all();
    }
    if (m_nWake[1] >= 0) {
        const char wake = 1;
        // One byte on the pipe wakes the reader's poll at once instead of after its timeout.
        [[maybe_unused]] const ssize_t written = ::write(m_nWake[1], &wake, 1);
    }
    // The reader is not joined from its own thread, since a thread joining itself throws; after
    // the first join joinable() is false, so later calls skip it.
    if (m_Reader.joinable() && m_Reader.get_id() != std::this_thread::get_id())
        m_Reader.join();
}
