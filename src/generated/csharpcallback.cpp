/*
 * Holds the callback base's one out-of-line member, its defaulted virtual destructor.
 */
#include "generated/csharpcallback.h"

CSharpCallback::~CSharpCallback() = default;
