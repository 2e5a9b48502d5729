#pragma once
// The two exception types of the DVID client. ErrMsg reports local failures (bad arguments,
// undecodable payloads, unexpected server data); DVIDException reports failed transfers and
// unaccepted HTTP statuses, with the status (0 when no response arrived). Both are plain
// copyable values, thrown by value; any thread may throw and catch them.

#include <exception>
#include <string>

namespace libdvid
{

class ErrMsg : public std::exception
{
public:
    explicit ErrMsg(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class DVIDException : public ErrMsg
{
public:
    // what() reads "DVID Error (<status>): <message>".
    DVIDException(const std::string& message, int status)
        : ErrMsg("DVID Error (" + std::to_string(status) + "): " + message), m_status(status)
    {
    }
    int getStatus() const { return m_status; }

private:
    int m_status;
};

} // namespace libdvid
