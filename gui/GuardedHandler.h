#pragma once
// How the tabs connect their controls to their handlers. A handler runs inside the event dispatch
// (and a send pumps events inside its own handler): what it raises is shown by the standard
// exception display and goes no further, whichever tab the handler belongs to.

#include "platform/Exceptions.h"

#include <QAbstractButton>
#include <QAction>
#include <QObject>

// Runs owner's handler; an exception it lets escape goes to the standard exception display.
template <class TOwner>
void RunHandler(TOwner* owner, void (TOwner::*handler)()) {
    RunGuarded([owner, handler] { (owner->*handler)(); });
}

// A click of the button, or a press of any tool or push button, runs the handler guarded.
template <class TOwner>
void BindHandler(QAbstractButton* button, TOwner* owner, void (TOwner::*handler)()) {
    QObject::connect(button, &QAbstractButton::clicked, owner, [owner, handler] { RunHandler(owner, handler); });
}

// The same for a menu item.
template <class TOwner>
void BindHandler(QAction* action, TOwner* owner, void (TOwner::*handler)()) {
    QObject::connect(action, &QAction::triggered, owner, [owner, handler] { RunHandler(owner, handler); });
}
