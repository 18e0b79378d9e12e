#pragma once
// What the main-window tests share: answered file dialogs, recorded message boxes, settings and
// key folders of each test's own, and a shown main window.

#include "gui/FileDialogs.h"
#include "gui/MessageBox.h"
#include "gui/mainmail.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QToolButton>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Dialogs that give the answers a test prepared before its click, and remember what they were
// asked; message boxes that remember what they showed.
class TAnsweredDialogs : public IFileDialogs, public IMessageBoxes {
public:
    struct TMessage {
        QString Caption;
        QString Text;
    };

    // The next dialog chooses path; Cancel() makes it cancel.
    void Choose(const QString& path) { FAnswers.push_back(path); }
    void Cancel() { FAnswers.push_back(std::nullopt); }

    std::optional<QString> GetOpenFileName(QWidget* parent, const QString& nameFilters,
                                           const QString& fileName) override;
    std::optional<QString> GetSaveFileName(QWidget* parent, const QString& nameFilters,
                                           const QString& fileName, bool confirmOverwrite) override;
    std::optional<QString> GetExistingDirectory(QWidget* parent, const QString& caption,
                                                const QString& folder) override;
    void ShowMessage(QWidget* parent, const QString& caption, const QString& text) override;
    // Questions take the answers of Answers in order; a question the test did not answer fails
    // it. Each question is kept, with whether Enter would have answered Yes. With AskForReal the
    // questions go to Qt's own boxes instead (a test then presses the keys itself).
    bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) override;
    bool AskYesNoDefaultYes(QWidget* parent, const QString& caption, const QString& text) override;
    struct TQuestion {
        QString Text;
        bool YesIsDefault;
    };
    std::deque<bool> Answers;
    std::vector<TQuestion> Questions;
    bool AskForReal = false;

    // What kind of dialog each chooser showed, in order.
    enum class TKind { Open, Save, SaveAskingBeforeOverwrite };
    QStringList Filters;
    std::vector<TKind> Kinds;
    std::vector<TMessage> Messages;

private:
    std::optional<QString> Next();
    bool Answer(QWidget* parent, const QString& caption, const QString& text, bool yesIsDefault);
    std::deque<std::optional<QString>> FAnswers;
};

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new main window, shown; it reads the settings as it is created.
    std::unique_ptr<TFormMain> NewWindow();
    // Closes and destroys the window, which writes the settings.
    void CloseWindow(std::unique_ptr<TFormMain>& window);

    // Writes bytes to a file in the test's folder and returns its path.
    QString WriteFile(const QString& name, const std::string& bytes) const;
    QString PathIn(const QString& name) const;
    std::string StorePath() const;
    std::string ReadStoreFile() const;

    static void Click(QAbstractButton* button);
    // Clicks Send; a send still running after ms is stopped, so the test always ends. True when
    // the send ended by itself.
    static bool ClickSendEndingWithin(TFormMain& window, int ms);

    QTemporaryDir FDir;
    TAnsweredDialogs FDialogs;
};

std::string Bytes(const QString& text);
