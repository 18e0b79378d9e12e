/*
 * Runs Qt's event loop by hand, either draining pending events or sleeping until one comes.
 */
#include "platform/Pump.h"

#include <QCoreApplication>
#include <QEventLoop>

void ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitMessage() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
