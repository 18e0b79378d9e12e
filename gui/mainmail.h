#pragma once
// TFormMain: the program's main window on the skinned frame. Three tabs: sending (recipients,
// attachments, subject, heading file, body, Send and Stop), information processing (the
// workspace) and settings (server, sender, sender accounts, log file, extraction and group
// insertion). It reads the server and sender settings when it is created and writes them back
// when it is destroyed, loads the files that go into a send, and lends its widgets to the send
// driver through ISendWindow.
//
// The class is defined by role, one file each: mainmail.cpp makes the window and handles its
// events; SendingTab.cpp is the tab "邮件发送" (its controls, their handlers, the field menus,
// the preview) with MessageDraft.cpp keeping its inputs as a draft; SettingsTab.cpp is the tab
// "参数设置", whose controls are bound to the stored settings the core names; WindowAdapters.cpp
// lends the widgets to the core's ISendWindow and to the workspace's IWorkspaceWindow. The
// workspace tab is a class of its own (WorkspaceTab.h).

#include "gui/FileDialogs.h"
#include "core/SendDriver.h"
#include "core/SendWindow.h"
#include "frame/NeoWin.h"
#include "gui/StatusBar.h"
#include "gui/WorkspaceWindow.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QStyle;
class THtmlEditor;
class QTabWidget;
class QToolButton;
class TAccountsGroup;
class TRegistry;
class TWorkspaceTab;
struct TSettingRow;
struct TSettingsGroup;

class TFormMain : public TNeoForm, public ISendWindow, public IWorkspaceWindow {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* owner = nullptr);
    ~TFormMain() override;

    // The controls, by their design names (also their object names).
    TStatusBar* StatusBar1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    // Tab "信息处理": the workspace, with its own controls and handlers (it is TabSheet2).
    TWorkspaceTab* WorkspaceTab;
    QWidget* TabSheet3;
    // Tab "邮件发送".
    QGroupBox* GroupBox1;
    QLineEdit* sle_to;
    QToolButton* sb_open;
    QLineEdit* sle_cc;
    QLineEdit* sle_bcc;
    QListWidget* lb_attach;
    QPushButton* cb_add;
    QPushButton* cb_del;
    QLineEdit* sle_subject;
    QLineEdit* sle_header;
    QToolButton* SpeedButton1;
    QToolButton* spBody;
    // "插入字段" beside the subject and the body: the address table's columns, each inserted as
    // {{列名}} at the cursor of its edit.
    QToolButton* cb_fieldSubject;
    QToolButton* cb_fieldBody;
    QPushButton* cb_send;
    QPushButton* cb_stop;
    QPushButton* cb_preview;
    QPlainTextEdit* mle_body;
    // The body's format, 纯文本 (mle_body) or HTML (mle_html, the rich-text editor); the one not
    // chosen is hidden and keeps what was typed in it.
    QComboBox* cmb_bodyformat;
    THtmlEditor* mle_html;
    // "发送测试邮件": the first entry's message to sle_testto, or to the sender when it is empty.
    QPushButton* cb_testmail;
    QLineEdit* sle_testto;
    // Tab "参数设置".
    QGroupBox* GroupBox2;
    QLineEdit* sle_server;
    QLineEdit* sle_port;
    QComboBox* cmb_security;
    QLineEdit* sle_certpin;
    QLineEdit* sle_user;
    QLineEdit* sle_passwd;
    QLineEdit* sle_timeout;
    QCheckBox* chk_pipelining;
    QLineEdit* sle_rate;
    QLineEdit* sle_interval;
    QGroupBox* GroupBox3;
    QLineEdit* sle_name;
    QLineEdit* sle_from;
    // The sender accounts: their table and its buttons (AccountsGroup.h).
    TAccountsGroup* GroupBox7;
    QGroupBox* GroupBox4;
    QLineEdit* sle_logfile;
    QToolButton* SpeedButton2;
    QGroupBox* GroupBox5;
    QLineEdit* sle_mailist;
    QToolButton* SpeedButton3;
    QLineEdit* sle_infofile;
    QToolButton* SpeedButton4;
    QLineEdit* sle_mailabel;
    QGroupBox* GroupBox6;
    QLineEdit* sle_row;
    QLineEdit* sle_column;
    QLineEdit* sle_insertcont;
    // What every list mail carries and whom it never goes to.
    QGroupBox* GroupBox8;
    QLineEdit* sle_unsubscribe;
    QLineEdit* sle_suppress;
    QToolButton* SpeedButton5;
    // Not visible: the dialogs the choosers share.
    TOpenDialog OpenDialog1;
    TSaveDialog SaveDialog1;

    // The send driver with its SMTP client Smtp1, RecipientIndex and the loaded AddressList and
    // HeadingList; it lives as long as the window.
    SendDriver& Driver() { return *FDriver; }

    // The message inputs are kept as a draft in the state folder while they are typed, written at
    // most once every DraftSpacingMs, and put back when the window is made again.
    static QString DraftPath();
    static constexpr int DraftSpacingMs = 1000;

    // The sending tab's handlers (SendingTab.cpp). A button added to the tab gets its handler
    // here, bound in CreateSendingTab.
    void sb_openClick();
    void SpeedButton1Click();
    void spBodyClick();
    void cb_addClick();
    void cb_delClick();
    void cb_sendClick();
    void cb_stopClick();
    void cb_previewClick();
    void cb_testmailClick();
    // Gives the driver the accounts to send through; false (and said) where none may be used.
    bool TakeAccounts();
    // The body's format chosen: the text goes over to the other editor; from HTML to plain text
    // only after the user agreed to lose the formatting.
    void cmb_bodyformatChange(int index);
    bool HtmlBody() const;

    // The settings tab's handlers (SettingsTab.cpp).
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void ShowAccountsInUse();
    // 加密方式 chosen by the user: the port follows the mode unless the user typed one.
    void cmb_securityChange(int index);

    // ISendWindow (WindowAdapters.cpp).
    std::string EditText(TSendEdit edit) const override;
    std::vector<std::string> AttachmentItems() const override;
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    bool AskSendQuestion(TSendQuestion question, const std::string& text) override;
    void SetStatusText(int panel, const std::string& text) override;
    void SetSendEnabled(bool enabled) override;
    void SetProgress(int done, int total) override;
    void FocusEdit(TSendEdit edit) override;
    void ProcessMessages() override;

    // IWorkspaceWindow (WindowAdapters.cpp).
    QString WorkspaceEditText(TWorkspaceEdit edit) const override;
    void SetWorkspaceEditText(TWorkspaceEdit edit, const QString& text) override;
    TOpenDialog& WorkspaceOpenDialog() override;
    TSaveDialog& WorkspaceSaveDialog() override;
    void ShowWorkspace() override;
    void ShowWorkspaceStatus(const QString& text) override;

protected:
    // Reads the settings; FormDestroy frees the loaded lists and writes the settings back.
    void FormCreate() override;
    void FormDestroy();
    // The style is known once the window shows: line up the label columns then.
    void FormShow() override;

    // Enter presses Send, the window's default button, unless the focused control took the key.
    void keyPressEvent(QKeyEvent* event) override;
    // Closing during a send stops the send first, so the program does not run on unseen.
    void closeEvent(QCloseEvent* event) override;

private:
    // ---- The window (mainmail.cpp) ----
    void CreateWorkspaceTab();
    std::unique_ptr<SendDriver> FDriver;

    // ---- The sending tab (SendingTab.cpp) ----
    void CreateSendingTab();
    // The edits of the group "邮件信息" and those below it at one left edge.
    void AlignSendingColumns();
    QToolButton* NewFieldButton(const char* name, QWidget* edit);
    // The field menu's items: the columns of the table loaded as the list, or one disabled line.
    void FillFieldMenu(QMenu* menu, QWidget* edit);
    // Reads a text file's lines into a list; the list is left empty when the file cannot be read.
    static void LoadLines(TStringList& list, const QString& path);
    // The first panel counts the recipients of what the To edit holds now.
    void ShowRecipientCount();
    // Says at start that the send of the list and message in the window did not finish.
    void ShowUnfinishedSend();
    QGridLayout* FInfoGrid = nullptr;
    QGridLayout* FMessageGrid = nullptr;
    QStackedWidget* FBodyStack = nullptr;
    // What the plain text was made from the HTML when the format went to plain text, and that
    // HTML: going back without an edit in between brings the formatting back.
    QString FPlainFromHtml;
    QString FHtmlBeforePlain;
    QString FHtmlFolderBeforePlain;
    // The folder the last preview went to; the folder dialog starts there.
    QString FPreviewFolder;

    // ---- The draft of the sending tab's inputs (MessageDraft.cpp) ----
    void ConnectDraft();
    void DraftChanged();
    void WriteDraft();
    void RestoreDraft();
    QTimer FDraftTimer;
    QElapsedTimer FDraftWritten;
    bool FDraftProblemShown = false;

    // ---- The settings tab (SettingsTab.cpp) ----
    // The tab is built, read and written from one table of its controls, each bound to the
    // stored setting that keeps it (core/SendSettings.h) or living for the run only.
    void CreateSettingsTab();
    void CreateSettingsGroup(const TSettingsGroup& group);
    QWidget* CreateSettingControl(const TSettingRow& row, QWidget* parent);
    void PrepareControl(QLineEdit* edit, const TSettingRow& row);
    void PrepareControl(QComboBox* box, const TSettingRow& row);
    void PrepareControl(QCheckBox* box, const TSettingRow& row);
    std::string SettingText(const TSettingRow& row) const;
    bool ShowSettingText(const TSettingRow& row, const std::string& text);
    // Reads every row from the store when the window is made, and says what could not be read.
    void ReadSettings();
    void ReadSetting(const TRegistry& registry, size_t index, QStringList& notes);
    std::optional<std::string> ReadStoredText(const TRegistry& registry, const TSettingRow& row,
                                              QStringList& notes);
    void WriteSetting(TRegistry& registry, size_t index, QString& problem);
    // Writes every setting that changed since it was last written; returns what went wrong.
    QString SaveSettings();
    // Writes every setting once more as the window goes, and says what went wrong.
    void SaveSettingsAtClose();
    void ConnectSettingSaves();
    static QString StoreProblem(const TRegistry& registry);
    // What each row's value was when it was last written; nothing before the first write.
    std::vector<std::optional<std::string>> FSettingsWritten;
    // What reading found for each row of the settings table: a value that could not be read, and
    // a protected one, is kept in the store as it was while the control shows what it showed.
    struct TSettingRead {
        bool Kept = false;
        std::string Shown;
    };
    std::vector<TSettingRead> FSettingsRead;
    // The store's trouble as said at start-up; not said again at close.
    QString FStoreReported;
    QStyle* FStarStyle = nullptr;

    // ---- The adapters to ISendWindow and IWorkspaceWindow (WindowAdapters.cpp) ----
    QLineEdit* Edit(TSendEdit edit) const;
    QLineEdit* Edit(TWorkspaceEdit edit) const;
    // The memo's text as the driver takes it, kept until the memo or the code page changes.
    mutable std::string FBodyText;
    mutable std::string FBodyCodePage;
    mutable bool FBodyTextValid = false;
    // Status texts lately converted from the code page.
    struct TConvertedText {
        std::string Bytes;
        std::string CodePage;
        QString Text;
    };
    std::array<TConvertedText, 4> FStatusTexts;
    size_t FStatusNext = 0;
};
