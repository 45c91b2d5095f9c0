/*
 * Drives CTtyFrontEnd with keys written into a pipe and its screen written to a temporary file.
 * The tests check that keys press the dialog's buttons, and that keys answer platform::MessageBox
 * questions asked from another thread while keys that are no answer are held back from the dialog.
 * They also check that closed input counts as "no". Each test builds the Terminal first, then the
 * dialog, then a front end attached to that dialog.
 */
#include "ControllerFixture.h"

#include "platform/Clock.h"
#include "ui/TtyFrontEnd.h"

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;
using Dlg = CZarnUpgradeToolDlg;

// Keys go in through a pipe; the screen goes to a file that the test reads by its own means
// (not through the front-end's stream, which another thread may be writing).
struct Terminal {
    // keys[0] is the read end handed to the front end, and keys[1] is the write end used by Press.
    // -1 marks an end that is already closed, so the destructor skips it.
    int keys[2] = {-1, -1};
    std::string path;
    std::FILE* screen = nullptr;
    Terminal()
    {
        EXPECT_EQ(::pipe(keys), 0);
        // mkstemp fills in the X's and creates the file. The resulting name is kept so the file
        // can be reread and unlinked.
        char name[] = "/tmp/zarn-tty-XXXXXX";
        const int fd = ::mkstemp(name);
        path = name;
        // Screen reopens the file by path, so it sees only what the front end has already flushed
        // from this stdio stream.
        screen = ::fdopen(fd, "a");
    }
    ~Terminal()
    {
        for (int fd : keys) {
            if (fd >= 0)
                ::close(fd);
        }
        std::fclose(screen);
        ::unlink(path.c_str());
    }
    void Press(char key) { EXPECT_EQ(::write(keys[1], &key, 1), 1); }
    std::string Screen() const
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// Pumps the dialog until `done` holds or a generous while has passed.
template <typename Predicate>
bool PumpUntil(TestDialog& dialog, Predicate done)
{
    // 500 rounds of 10 ms allow about five seconds. The Pump and check after the loop give one
    // last chance after the final sleep.
    for (int i = 0; i < 500 && !done(); ++i) {
        dialog.Pump();
        platform::SleepMs(10);
    }
    dialog.Pump();
    return done();
}

TEST(TtyFrontEnd, KeysPressTheDialogsButtons)
{
    PrivateDirectory dir;
    Terminal terminal;
    auto prepared = PrepareDialog(dir, MakeHandset(MODE_PHONE, CHARGER_CONNECTED, 4));
    TestDialog& dialog = *prepared.dialog;
    CTtyFrontEnd tty(terminal.keys[0], terminal.screen);
    tty.Attach(dialog);
    dialog.SetState(Dlg::STATE_READY);
    dialog.NotifyIdle();
    EXPECT_NE(terminal.Screen().find("Ready to upgrade"), std::string::npos);
    EXPECT_NE(terminal.Screen().find("[ Start (s) ]"), std::string::npos);

    terminal.Press('s');
    EXPECT_TRUE(PumpUntil(dialog, [&] { return dialog.GetState() == Dlg::STATE_UPGRADING; }));
    // Exactly one start of the first step shows that the single 's' pressed Start once.
    EXPECT_EQ(prepared.steps[0]->m_nStarts.load(), 1);

    // In the up-to-date state, 'x' is the key expected to close the dialog.
    dialog.SetState(Dlg::STATE_UP_TO_DATE);
    terminal.Press('x');
    EXPECT_TRUE(PumpUntil(dialog, [&] { return dialog.Closed(); }));
}

TEST(TtyFrontEnd, AnswersMessageBoxesFromTheKeyboard)
{
    PrivateDirectory dir;
    Terminal terminal;
    TestDialog dialog;
    CTtyFrontEnd tty(terminal.keys[0], terminal.screen);
    tty.Attach(dialog);

    int answer = 0;
    // MessageBox blocks until it is answered, so it runs on its own thread while this thread types
    // the keys.
    std::thread asker([&] {
        answer = platform::MessageBox(L"Close now?", platform::MessageIcon::Question,
                                      platform::MessageButtons::YesNoCancel);
    });
    // Keys that are no answer are ignored while the question is open.
    for (int i = 0; i < 500 && terminal.Screen().find("Close now?") == std::string::npos; ++i)
        platform::SleepMs(10);
    // The pipe delivers 's' before 'y', so 's' is seen while the question is open and must be
    // swallowed, not passed to the dialog.
    terminal.Press('s');
    terminal.Press('y');
    asker.join();
    EXPECT_EQ(answer, platform::kAnswerYes);
    EXPECT_NE(terminal.Screen().find("Close now?"), std::string::npos);
    EXPECT_EQ(dialog.PumpMessages(), 0u); // the 's' did not reach the dialog

    std::thread informer([&] {
        answer = platform::MessageBox(L"Done.", platform::MessageIcon::Information, platform::MessageButtons::Ok);
    });
    for (int i = 0; i < 500 && terminal.Screen().find("Done.") == std::string::npos; ++i)
        platform::SleepMs(10);
    // A newline answers a box whose only button is Ok.
    terminal.Press('\n');
    informer.join();
    EXPECT_EQ(answer, platform::kAnswerOk);
}

TEST(TtyFrontEnd, WithoutAKeyboardAQuestionIsNotAgreedTo)
{
    PrivateDirectory dir;
    Terminal terminal;
    TestDialog dialog;
    CTtyFrontEnd tty(terminal.keys[0], terminal.screen);
    tty.Attach(dialog);
    ::close(terminal.keys[1]); // end of input
    // Marked closed so that the Terminal destructor does not close this descriptor a second time.
    terminal.keys[1] = -1;
    // With input at end of file, the yes/no/cancel question must come back as No, not Yes.
    EXPECT_EQ(platform::MessageBox(L"Close now?", platform::MessageIcon::Question, platform::MessageButtons::YesNoCancel),
              platform::kAnswerNo);
}

} // namespace
