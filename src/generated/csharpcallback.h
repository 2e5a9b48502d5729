#pragma once
// CSharpCallback is the director object through which the engine calls back into the front
// end: the front end derives from it (through the binding), creates the object and keeps
// ownership; the engine keeps plain pointers and never deletes one. The base class does
// nothing, so a callback the front end does not override is harmless.
//
// Thread safety: a callback runs on the thread that triggers it; the front end's handler
// must be ready for that.

#include <string>

class CSharpCallback
{
public:
    CSharpCallback() = default;
    virtual ~CSharpCallback();

    // The front end's handler without an argument.
    virtual void PerformVoidCallback() {}
    // The front end's handler with a narrow string.
    virtual void PerformVoidCallbackStringArg(const std::string& text) { (void)text; }
    // The handler with an integer.
    virtual void PerformVoidCallbackIntArg(const int& value) { (void)value; }
    // The handler with a float.
    virtual void PerformVoidCallbackFloatArg(float value) { (void)value; }
};
