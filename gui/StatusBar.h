#pragma once
// TStatusBar: the main window's status bar. Panels of fixed widths from the left; the last one
// takes the rest of the width, however wide the window is. Each panel's text is also its tool
// tip, so a text longer than its panel can still be read whole. A list send shows its progress
// in a bar before the last panel, with the time it will still take once that can be told.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <initializer_list>
#include <vector>

class QLabel;
class QProgressBar;

// A panel's text that is wider than the panel ends in "…" there; its tool tip has it whole.

// The time a send will still take, told from the time the first `done` entries took; empty
// before enough of them have gone for a fair guess.
QString TimeLeftText(qint64 elapsedMs, int done, int total);

// A fast list send changes the panels and the progress for every message; the labels and the bar
// show the newest state at most ten times a second, and the last state always reaches the screen.
class TStatusBar : public QWidget {
public:
    // The shortest time between two updates of the labels.
    static constexpr int RepaintSpacingMs = 100;

    TStatusBar(QWidget* parent, std::initializer_list<int> widths);
    int PanelCount() const { return static_cast<int>(FPanels.size()); }
    // The newest text given to the panel (which its label shows at the latest after
    // RepaintSpacingMs).
    QString PanelText(int panel) const;
    void SetPanelText(int panel, const QString& text);
    // Shows the newest texts now.
    void Flush();
    QLabel* Panel(int panel) const { return FPanels.at(static_cast<size_t>(panel)); }
    // done of total entries; done 0 starts the clock of the estimate, total 0 hides the bar.
    void SetProgress(int done, int total);
    // The send is over: the bar keeps how far it got, without a time still to go.
    void EndProgress();
    // Whether the panel's newest text is too wide to be shown whole in it.
    bool IsCut(int panel) const;
    // The newest text of the progress bar (which the bar shows at the latest after
    // RepaintSpacingMs).
    QString ProgressText() const;
    QProgressBar* Progress;

    // How many entries must have gone before the time left is told.
    static constexpr int kEntriesBeforeEstimate = 20;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlacePanels();
    // Shows the newest state now, or once the spacing since the last update is over.
    void ShowSoon();
    std::vector<QLabel*> FPanels;
    std::vector<int> FWidths;
    QElapsedTimer FStarted;
    std::vector<QString> FTexts;
    int FDone = 0;
    int FTotal = 0;
    bool FEnded = false;
    // The text as the panel's width shows it.
    QString Fitted(int panel, const QString& text) const;
    // The bar's format: the percentage, and the time left once it can be told.
    QString ProgressFormat() const;
    QElapsedTimer FLastShown;
    QTimer FPending;
};
