#pragma once
// The progress of a long piece of work on the workspace (an open, a save, a find, a replace all),
// shown only when it takes longer than a second.

#include <QProgressDialog>
#include <QString>

#include <algorithm>
#include <functional>

// The progress of an open or a save, shown only when it takes longer than a second. Its Cancel
// stops the work at the next part; the caller decides which parts may still be stopped.
class TFileProgress {
public:
    TFileProgress(QWidget* parent, const QString& label, const std::function<void(QProgressDialog&)>& onStep)
        : FDialog(label, QStringLiteral("取消"), 0, Steps, parent), FOnStep(onStep) {
        FDialog.setWindowModality(Qt::WindowModal);
        FDialog.setMinimumDuration(1000);
        FDialog.setAutoReset(false);
        FDialog.setValue(0);
    }
    TFileProgress(const TFileProgress&) = delete;
    TFileProgress& operator=(const TFileProgress&) = delete;

    // share: how much of the whole work is done, 0 to 1. False once the user cancelled.
    bool Step(double share) {
        FDialog.setValue(static_cast<int>(std::clamp(share, 0.0, 1.0) * Steps));
        if (FOnStep) FOnStep(FDialog);
        return !FDialog.wasCanceled();
    }

private:
    static constexpr int Steps = 1000;
    QProgressDialog FDialog;
    const std::function<void(QProgressDialog&)>& FOnStep;
};
