#include "gui/mainmail.h"

#include "gui/GuardedHandler.h"
#include "gui/MessageBox.h"
#include "gui/WorkspaceTab.h"
#include "platform/Exceptions.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int ClientWidth = 713;
constexpr int ClientHeight = 574;
constexpr int FontPixels = 13;

} // namespace

// ---- Construction -----------------------------------------------------------------------------

TFormMain::TFormMain(QWidget* owner)
    : TNeoForm(TNeoFormDesign{QString::fromUtf16(ApplicationTitle),
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                  Qt::WindowMaximizeButtonHint,
                              QSize(ClientWidth, ClientHeight)},
               owner),
      OpenDialog1(this), SaveDialog1(this) {
    setObjectName(QStringLiteral("FormMain"));
    QWidget* client = ClientArea();
    client->setFont(SongFont(FontPixels));

    PageControl1 = new QTabWidget(client);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    CreateSendingTab();
    CreateWorkspaceTab();
    CreateSettingsTab();
    PageControl1->setCurrentIndex(0);
    StatusBar1 = new TStatusBar(client, {150, 210, 500});
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));

    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(PageControl1, 1);
    layout->addWidget(StatusBar1);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    FDriver = std::make_unique<SendDriver>(*this);
    // Like the framework's creation event: a failure while reading the settings is shown, and
    // the window comes up all the same with what was read up to then.
    RunGuarded([this] { FormCreate(); });
    ConnectSettingSaves();
    FDraftTimer.setSingleShot(true);
    connect(&FDraftTimer, &QTimer::timeout, this, [this] { WriteDraft(); });
    RunGuarded([this] { RestoreDraft(); });
    ShowRecipientCount();
    RunGuarded([this] { ShowUnfinishedSend(); });
    ConnectDraft();
}

TFormMain::~TFormMain() {
    // What was typed in the last second is not lost either.
    if (FDraftTimer.isActive()) RunGuarded([this] { WriteDraft(); });
    RunGuarded([this] { FormDestroy(); });
    // The controls go after this window's own members: what they signal as they go (a focus that
    // leaves an edit, the rows of the attachment list) must not reach it any more.
    for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
}

// The information-processing tab; the workspace fills it.
void TFormMain::CreateWorkspaceTab() {
    TabSheet2 = WorkspaceTab = new TWorkspaceTab(*this);
    PageControl1->addTab(TabSheet2, QStringLiteral("信息处理"));
}

void TFormMain::FormShow() {
    AlignSendingColumns();
}

void TFormMain::FormCreate() {
    ReadSettings();
}

void TFormMain::FormDestroy() {
    FDriver->AddressList.reset();
    FDriver->HeadingList.reset();
    SaveSettingsAtClose();
}

// ---- Window events ----------------------------------------------------------------------------

void TFormMain::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier && cb_send->isVisible() && cb_send->isEnabled()) {
        event->accept();
        cb_send->click();
        return;
    }
    TNeoForm::keyPressEvent(event);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    if (FDriver->Sending()) {
        const QString question = QStringLiteral("正在发送（已发送 %1 / %2 封），确定要停止并退出吗？")
                                     .arg(FDriver->DeliveredSoFar())
                                     .arg(FDriver->EntriesToSend());
        if (!::AskYesNo(this, question)) {
            event->ignore();
            return;
        }
        // The send stops at once; it closes its journal, synced, as it unwinds.
        if (FDriver->Sending()) RunHandler(this, &TFormMain::cb_stopClick);
    }
    TNeoForm::closeEvent(event);
}
