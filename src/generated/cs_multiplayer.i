// The multiplayer protocol's values as the front end reaches them: the largest datagram, the
// voice key text, the body of a state datagram, dotted address text. The classes of the room,
// its clients and server are declared with the other media classes.
%{
#include <cstring>
#include <string>
#include <vector>

#include "multiplayer/multiplayerclient.h"
#include "network/datagram.h"
#include "network/socket.h"
#include "sbframework/sbfilesystem/filehandle.h"

// The front end's own copy of the voice key: the engine scrambles with its built-in key and
// never reads this variable, so setting it changes only what the getter returns. A text set
// is a copy of its own (the frame's rule for text globals), null included. The first value
// is a copy too: telling the built-in text apart by its address would lean on the linker
// merging equal literals of the wrapper's units, which a sanitized build does not do (the
// setter then freed the literal).
static char* CopyOfKeyText(const char* text)
{
    char* copy = new char[std::strlen(text) + 1];
    std::strcpy(copy, text);
    return copy;
}
char* s_audioEncryptionKey = CopyOfKeyText(MultiplayerClient::VOICE_KEY);
%}

// The key's copies are this module's own: a new text replaces the previous copy, which is
// freed, so setting it again and again keeps one.
%typemap(globalin) char * s_audioEncryptionKey %{
  {
    char* previous = $1;
    $1 = $input ? CopyOfKeyText((const char*)$input) : 0;
    delete[] previous;
  }
%}

%inline %{
// The largest datagram the protocol sends, magic and header included.
const int s_maxPacketSize = Network::s_maxPacketSize;
%}

char* s_audioEncryptionKey;

// The datagram buffer is the payload list itself: the magic and a copy of the header (stamped
// with the time) go to its start, and the returned file writes on into the list, whose length
// bounds the datagram. The list must outlive the file.
// The file is the front end's own heap cell (freed by its delete), made in place from the
// engine's returned handle: returned by value, the export made it on the stack first and then
// moved it into a new cell, and the move of its path re-split an empty path twice.
// The header record is read where it lies (a copy of it on the stack, read back field by field,
// stalled every call), still refused when null with the message of a record taken by value.
// Inline, so that the export calls the engine itself rather than this function through the
// library's symbol table.
%typemap(in, canthrow=1) const UDPPacketHeader& header %{
  $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null UDPPacketHeader", 0);
    return $null;
  }
%}
%newobject ConstructPacketBody;
%inline %{
inline SB::FileHandle* ConstructPacketBody(std::vector< char > & payload, const UDPPacketHeader& header)
{
    Network::UDPPacketHeader engineHeader = LumivoxCSharp::ToEngineHeader(header);
    return new SB::FileHandle(
        Network::ConstructPacketBody(reinterpret_cast<uint8_t*>(payload.data()), payload.size(), engineHeader));
}
%}
%clear const UDPPacketHeader& header;

// Dotted text to the host-order address: four decimals 0-255, else 0. The text is consumed.
uint32_t str2ip(std::string & text);
%{
using Network::str2ip;
%}
