#pragma once
// lowtis::LowtisErr: the slice fetcher's own error (a refused request, a bad argument).
// A copyable value thrown by value; any thread may throw and catch it.

#include <exception>
#include <string>

namespace lowtis
{

class LowtisErr : public std::exception
{
public:
    explicit LowtisErr(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

} // namespace lowtis
