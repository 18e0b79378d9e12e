#include "gui/StatusBar.h"

#include <QLabel>

#include <algorithm>

namespace {

constexpr int StatusBarHeight = 20;

} // namespace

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
    PlacePanels();
}

// Each panel keeps 2 pixels of its width as the gap to the next one. The last panel ends at the
// bar's right edge, so its text is cut only where the window itself ends.
void TStatusBar::PlacePanels() {
    int left = 0;
    for (size_t i = 0; i < FPanels.size(); ++i) {
        const bool last = i + 1 == FPanels.size();
        const int panelWidth = last ? width() - left : FWidths[i];
        FPanels[i]->setGeometry(left, 1, std::max(0, panelWidth - 2), StatusBarHeight - 1);
        left += panelWidth;
    }
}

void TStatusBar::resizeEvent(QResizeEvent*) {
    PlacePanels();
}

QString TStatusBar::PanelText(int panel) const {
    return Panel(panel)->text();
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
    Panel(panel)->setText(text);
    Panel(panel)->setToolTip(text);
}
