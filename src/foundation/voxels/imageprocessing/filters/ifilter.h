#pragma once
// IFilter is the base of the counter's GPU filters (the convolution and the distance field):
// Process runs the filter on the thread that owns the GL context and returns its result
// raster. The asynchronous trio is a hook no filter implements yet: the base versions raise
// an assertion and do nothing (IsAsyncFinished then answers false).
//
// Thread safety: the thread that owns the GL context.

#include <memory>

class Raster;

class IFilter
{
public:
    virtual ~IFilter() = default;
    virtual std::shared_ptr<Raster> Process() = 0;
    virtual void StartAsync();
    virtual bool IsAsyncFinished();
    virtual void FinishAsync();
};
