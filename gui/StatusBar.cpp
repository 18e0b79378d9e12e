#include "gui/StatusBar.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>

#include <algorithm>

namespace {

constexpr int StatusBarHeight = 20;
constexpr int ProgressWidth = 170;

} // namespace

QString TimeLeftText(qint64 elapsedMs, int done, int total) {
    if (done < TStatusBar::kEntriesBeforeEstimate || done >= total || elapsedMs <= 0) return {};
    const qint64 seconds = (elapsedMs * (total - done) / done + 999) / 1000;
    if (seconds < 60) return QStringLiteral("剩余约 %1 秒").arg(seconds);
    if (seconds < 3600) return QStringLiteral("剩余约 %1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("剩余约 %1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

TStatusBar::TStatusBar(QWidget* parent, std::initializer_list<int> widths)
    : QWidget(parent), FWidths(widths) {
    setFixedHeight(StatusBarHeight);
    for (size_t i = 0; i < FWidths.size(); ++i) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i + 1));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(3);
        FPanels.push_back(panel);
    }
    FTexts.resize(FPanels.size());
    FPending.setSingleShot(true);
    connect(&FPending, &QTimer::timeout, this, [this] { Flush(); });
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setTextVisible(true);
    Progress->hide();
    PlacePanels();
}

// Each panel keeps 2 pixels of its width as the gap to the next one. The last panel ends at the
// bar's right edge, so its text is cut only where the window itself ends.
void TStatusBar::PlacePanels() {
    int left = 0;
    for (size_t i = 0; i < FPanels.size(); ++i) {
        const bool last = i + 1 == FPanels.size();
        if (last && !Progress->isHidden()) {
            Progress->setGeometry(left, 1, ProgressWidth - 2, StatusBarHeight - 1);
            left += ProgressWidth;
        }
        const int panelWidth = last ? width() - left : FWidths[i];
        FPanels[i]->setGeometry(left, 1, std::max(0, panelWidth - 2), StatusBarHeight - 1);
        left += panelWidth;
    }
}

void TStatusBar::SetProgress(int done, int total) {
    if (total <= 0) {
        FTotal = 0;
        Progress->hide();
        PlacePanels();
        return;
    }
    if (done == 0 || !FStarted.isValid()) FStarted.start();
    if (done == 0) FEnded = false;
    FDone = std::min(done, total);
    FTotal = total;
    if (Progress->isHidden()) {
        Flush();
        Progress->show();
        PlacePanels();
        return;
    }
    // A new value repaints the bar at once, not at the next turn of the event loop: for every
    // message of a fast send that would cost more than the message. It waits like the labels.
    ShowSoon();
}

void TStatusBar::EndProgress() {
    FEnded = true;
    Flush();
}

QString TStatusBar::ProgressFormat() const {
    const QString left = FEnded ? QString() : TimeLeftText(FStarted.elapsed(), FDone, FTotal);
    return left.isEmpty() ? QStringLiteral("%p%") : QStringLiteral("%p%，") + left;
}

QString TStatusBar::ProgressText() const {
    if (FTotal <= 0) return QString();
    QString text = ProgressFormat();
    return text.replace(QStringLiteral("%p"), QLocale().toString(static_cast<int>(FDone * 100.0 / FTotal)));
}

void TStatusBar::resizeEvent(QResizeEvent*) {
    PlacePanels();
    Flush();
}

QString TStatusBar::Fitted(int panel, const QString& text) const {
    const QLabel* label = Panel(panel);
    const int room = label->contentsRect().width() - label->indent();
    return label->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, room));
}

bool TStatusBar::IsCut(int panel) const {
    const QString& text = FTexts.at(static_cast<size_t>(panel));
    return !text.isEmpty() && Fitted(panel, text) != text;
}

QString TStatusBar::PanelText(int panel) const {
    return FTexts.at(static_cast<size_t>(panel));
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
    if (FTexts.at(static_cast<size_t>(panel)) == text) return;
    FTexts[static_cast<size_t>(panel)] = text;
    // The tool tip costs no painting: it always has the newest text.
    Panel(panel)->setToolTip(text);
    ShowSoon();
}

void TStatusBar::ShowSoon() {
    if (!FLastShown.isValid() || FLastShown.elapsed() >= RepaintSpacingMs) {
        Flush();
        return;
    }
    // Shown when the spacing is over: what comes in until then only replaces the state.
    if (!FPending.isActive()) FPending.start(static_cast<int>(RepaintSpacingMs - FLastShown.elapsed()));
}

void TStatusBar::Flush() {
    FPending.stop();
    for (size_t i = 0; i < FPanels.size(); ++i) {
        const QString shown = Fitted(static_cast<int>(i), FTexts[i]);
        if (FPanels[i]->text() != shown) FPanels[i]->setText(shown);
    }
    if (FTotal > 0) {
        const QString format = ProgressFormat();
        if (Progress->maximum() != FTotal) Progress->setRange(0, FTotal);
        if (Progress->format() != format) Progress->setFormat(format);
        if (Progress->value() != FDone) Progress->setValue(FDone);
        Progress->setToolTip(Progress->text());
    }
    FLastShown.start();
}
