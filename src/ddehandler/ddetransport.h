#pragma once
// The platform's side of the launch-link service: registering the service and topic names
// with the desktop's message exchange, and delivering its requests to the engine. The
// engine's logic (what a request means, what the engine does with it) lives in DDEHandler;
// this layer only moves bytes.
//
// On this platform the desktop has no such exchange: Init and Free succeed without doing
// anything, and requests arrive by direct calls of DDEHandler::OnConnect and
// DDEHandler::OnExecute (the example host's --launch-link, the tests).
//
// Thread safety: Init and Free on the engine thread.

namespace DDETransport
{

enum InitResult
{
    INIT_OK = 0,
    INIT_FAILED = 1,          // the exchange could not be started
    INIT_NAMES_FAILED = 2,    // the service or topic name could not be made
    INIT_REGISTER_FAILED = 3, // the service could not be registered
};

// Starts the exchange and registers the service name; requests for it reach DDEHandler.
InitResult Init(const char* service, const char* topic);
// Ends the exchange; safe when Init failed or was never called.
void Free();

} // namespace DDETransport
