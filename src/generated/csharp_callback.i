// The callback object engine objects notify the front end through. The front end derives
// from it: SWIG's director forwards each of the four operations to the delegate the front end
// connected, and does nothing where none is connected.
%{
#include "generated/csharpcallback.h"
%}

%feature("director") CSharpCallback;

class CSharpCallback
{
public:
    CSharpCallback();
    virtual ~CSharpCallback();
    virtual void PerformVoidCallback();
    virtual void PerformVoidCallbackStringArg(const std::string& text);
    virtual void PerformVoidCallbackIntArg(const int& value);
    virtual void PerformVoidCallbackFloatArg(float value);
};
