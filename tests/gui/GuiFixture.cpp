/*
 * Gives a window test folders of its own and dialogs that answer without a user. SetUp points the
 * settings, data and state folders into the temporary directory and installs FDialogs behind both
 * dialog interfaces; this must come before NewWindow, because the window reads its settings while
 * it is created. A test then queues its answers and clicks, the program takes the answers in
 * order, and what it asked or showed is kept for the checks. TearDown removes the global hooks
 * before FDialogs, a member of the fixture, is destroyed.
 */
#include "GuiFixture.h"

#include "platform/CodePage.h"
#include "platform/Exceptions.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <cstdlib>

std::optional<QString> TAnsweredDialogs::GetOpenFileName(QWidget*, const QString& nameFilters,
                                                         const QString&) {
    Filters << nameFilters;
    Kinds.push_back(TKind::Open);
    return Next();
}

std::optional<QString> TAnsweredDialogs::GetSaveFileName(QWidget*, const QString& nameFilters,
                                                         const QString&, bool confirmOverwrite) {
    Filters << nameFilters;
    Kinds.push_back(confirmOverwrite ? TKind::SaveAskingBeforeOverwrite : TKind::Save);
    return Next();
}

std::optional<QString> TAnsweredDialogs::GetExistingDirectory(QWidget*, const QString&, const QString&) {
    // Takes an answer from the same queue as the file choosers but records neither a filter nor a
    // kind.
    return Next();
}

void TAnsweredDialogs::ShowMessage(QWidget*, const QString& caption, const QString& text) {
    Messages.push_back({caption, text});
}

bool TAnsweredDialogs::AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
    return Answer(parent, caption, text, false);
}

bool TAnsweredDialogs::AskYesNoDefaultYes(QWidget* parent, const QString& caption, const QString& text) {
    return Answer(parent, caption, text, true);
}

bool TAnsweredDialogs::Answer(QWidget* parent, const QString& caption, const QString& text, bool yesIsDefault) {
    // Recorded before the branch, so Questions is filled with AskForReal on as well, while Answers
    // is left untouched in that mode.
    Questions.push_back({text, yesIsDefault});
    if (AskForReal)
        return yesIsDefault ? QtMessageBoxes().AskYesNoDefaultYes(parent, caption, text)
                            : QtMessageBoxes().AskYesNo(parent, caption, text);
    if (Answers.empty()) {
        // ADD_FAILURE marks the test failed without leaving the function, so the program still
        // gets a No and can carry on.
        ADD_FAILURE() << "a question was asked that the test did not answer: " << text.toStdString();
        return false;
    }
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
}

std::optional<QString> TAnsweredDialogs::Next() {
    if (FAnswers.empty()) {
        ADD_FAILURE() << "a file dialog was shown that the test did not answer";
        return std::nullopt;
    }
    auto answer = FAnswers.front();
    FAnswers.pop_front();
    return answer;
}

void GuiTest::SetUp() {
    ASSERT_TRUE(FDir.isValid());
    setenv("XDG_CONFIG_HOME", QFile::encodeName(PathIn("config")).constData(), 1);
    setenv("XDG_DATA_HOME", QFile::encodeName(PathIn("data")).constData(), 1);
    // The send journals and the draft of the message.
    setenv("XDG_STATE_HOME", QFile::encodeName(PathIn("state")).constData(), 1);
    CodePage::Set("UTF-8");
    SetFileDialogs(&FDialogs);
    SetMessageBoxes(&FDialogs);
    InstallExceptionDisplay();
}

void GuiTest::TearDown() {
    // The hooks come off in the reverse of the order in which SetUp put them on.
    SetExceptionDisplay(nullptr);
    SetMessageBoxes(nullptr);
    SetFileDialogs(nullptr);
    CodePage::Set("");
    // Objects given to deleteLater wait for an event loop that may not run again; delivering their
    // delete events here keeps them out of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<TFormMain> GuiTest::NewWindow() {
    auto window = std::make_unique<TFormMain>();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 5000));
    return window;
}

void GuiTest::CloseWindow(std::unique_ptr<TFormMain>& window) {
    window->close();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString GuiTest::PathIn(const QString& name) const {
    return FDir.filePath(name);
}

QString GuiTest::WriteFile(const QString& name, const std::string& bytes) const {
    const QString path = PathIn(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // No text mode is set, so "\r\n" reaches the disk unchanged. The file is closed as it goes out
    // of scope, before a caller uses the path.
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

std::string GuiTest::StorePath() const {
    return Bytes(PathIn("config/orvane/settings.reg"));
}

std::string GuiTest::ReadStoreFile() const {
    QFile file(PathIn("config/orvane/settings.reg"));
    // A store that cannot be opened reads as an empty string, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

void GuiTest::Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

bool GuiTest::ClickSendEndingWithin(TFormMain& window, int ms) {
    bool stoppedLate = false;
    QTimer::singleShot(ms, &window, [&] {
        stoppedLate = true;
        window.cb_stopClick();
    });
    Click(window.cb_send);
    return !stoppedLate;
}

std::string Bytes(const QString& text) {
    return text.toUtf8().toStdString();
}
