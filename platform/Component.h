#pragma once
// The component base of the system's classes and the event types that components raise.

#include <functional>

class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

// A component knows the component that owns it. Ownership itself is plain C++: the owner holds
// what it owns by value or unique_ptr and so destroys it with itself.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner = nullptr) : FOwner(AOwner) {}
    TComponent* Owner() const { return FOwner; }

private:
    TComponent* FOwner;
};

// Events are plain function objects; an empty one is unassigned and skipped.
using TNotifyEvent = std::function<void(TObject* Sender)>;
// Handled is preset to false; a handler that sets it asks the component to try once more.
using THandlerEvent = std::function<void(bool& Handled)>;
