#pragma once
// CurlInstance guards libcurl's process-wide state: the first live instance initialises
// libcurl, the last one to go cleans it up. An instance whose initialisation failed does not
// count; a later instance tries again.
//
// Thread safety: construction and destruction are serialised by one process-wide mutex.

class CurlInstance
{
public:
    CurlInstance();
    ~CurlInstance();
    CurlInstance(const CurlInstance&) = delete;
    CurlInstance& operator=(const CurlInstance&) = delete;

    // libcurl was initialised for this instance.
    bool Valid() const { return m_counted; }

private:
    bool m_counted = false;
};
