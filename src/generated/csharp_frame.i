// The rules every C# export follows, whatever class it belongs to: how a failure reaches the
// front end, how sizes and texts cross, and the hooks that are in place before the front end
// registers its own. Included first by csharp.i; the class declarations come after it.

%{
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "sbframework/sblog.h"
%}

%include <std_string.i>
%include <stdint.i>

// ---------------------------------------------------------------------------------------
// Hooks in place before registration. The front end registers its hooks before its first
// other call; a call made earlier (a test harness, a front end with a bug) must not call
// through a null hook. Each default logs one error line and the string hook gives null.
%{
namespace LumivoxCSharp
{
static void DefaultException(const char* message)
{
    Print(LOG_ERROR, "C# export raised an exception before the front end registered its hooks: %s",
          message ? message : "");
}
static void DefaultArgumentException(const char* message, const char* parameter)
{
    Print(LOG_ERROR, "C# export raised an argument exception before the front end registered its hooks: %s %s",
          message ? message : "", parameter ? parameter : "");
}
static char* DefaultString(const char*)
{
    Print(LOG_ERROR, "C# export returned a text before the front end registered its string hook");
    return nullptr;
}
// Runs when the library is loaded; a registration later replaces every entry.
struct InstallDefaultHooks
{
    InstallDefaultHooks()
    {
        for (auto& entry : SWIG_csharp_exceptions)
            if (!entry.callback)
                entry.callback = DefaultException;
        for (auto& entry : SWIG_csharp_exceptions_argument)
            if (!entry.callback)
                entry.callback = DefaultArgumentException;
        if (!SWIG_csharp_string_callback)
            SWIG_csharp_string_callback = DefaultString;
    }
};
static const InstallDefaultHooks installDefaultHooks;
} // namespace LumivoxCSharp
%}

// ---------------------------------------------------------------------------------------
// No exception unwinds through an export into the front end's runtime. The container
// operations' two standard exceptions become argument exceptions with the texts the front end
// expects; running out of memory becomes OutOfMemory; a refusal of the store's (a project's
// place that holds a user's files, a project another holder keeps open) an IO exception with
// its reason; anything else becomes an Application exception with its text. The export then
// returns its default result.
%define LV_CSHARP_CATCH_ALL
    catch (const std::out_of_range& e) {
        SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentOutOfRangeException, 0, e.what());
        return $null;
    } catch (const std::invalid_argument& e) {
        SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentException, e.what(), "");
        return $null;
    } catch (const std::bad_alloc& e) {
        SWIG_CSharpSetPendingException(SWIG_CSharpOutOfMemoryException, e.what());
        return $null;
    } catch (const LumivoxBindings::Refusal& e) {
        SWIG_CSharpSetPendingException(SWIG_CSharpIOException, e.what());
        return $null;
    } catch (const std::exception& e) {
        SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, e.what());
        return $null;
    } catch (...) {
        SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException, "unknown exception");
        return $null;
    }
%enddef

%exception {
    try {
        $action
    }
    LV_CSHARP_CATCH_ALL
}

// ---------------------------------------------------------------------------------------
// Null handles. A reference parameter's message names its type, then "type is null"; a
// by-value parameter's reads "Attempt to dereference null" and the type.
%typemap(in, canthrow=1) SWIGTYPE & %{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "$1_type type is null", 0);
    return $null;
  } %}

// The same check with the text written out, for a type that the binding knows by another
// spelling than the engine's declarations (glm's template behind a vector alias, the path
// alias inside a container): the front end reads the declared spelling.
%define LV_CS_NULL_TEXT(TYPE, TEXT)
%typemap(in, canthrow=1) TYPE %{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, TEXT, 0);
    return $null;
  } %}
%enddef
LV_CS_NULL_TEXT(%arg(glm::tvec4< float,glm::highp > const &), "glm::vec4 const & type is null")
LV_CS_NULL_TEXT(%arg(std::vector< glm::tvec4< float,glm::highp > > const &), "std::vector< glm::vec4 > const & type is null")
LV_CS_NULL_TEXT(%arg(std::vector< glm::tvec3< float,glm::highp > > const &), "std::vector< glm::vec3 > const & type is null")
LV_CS_NULL_TEXT(%arg(std::vector< std::vector< glm::tvec3< float,glm::highp > > > const &),
                "std::vector< std::vector< glm::vec3 > > const & type is null")

// A class-typed field assigned from a null value handle keeps its value (the copy would read
// through null).
%{
namespace LumivoxCSharp
{
template <typename Member, typename Value>
inline void AssignMember(Member& member, const Value& value)
{
    member = value;
}
// A class-typed value arrives as a handle.
template <typename Member>
inline void AssignMember(Member& member, Member* value)
{
    if (value)
        member = *value;
}
template <typename Member>
inline void AssignMember(Member& member, const Member* value)
{
    if (value)
        member = *value;
}
}
%}
%typemap(memberin) SWIGTYPE %{ if (arg1) LumivoxCSharp::AssignMember($1, $input); %}

// ---------------------------------------------------------------------------------------
// Sizes cross as unsigned 32-bit numbers on both sides (the front end declares them uint).
// An argument is widened; a result too large for 32 bits reads as the largest 32-bit value
// rather than as its low bits, so a 5 GiB cache never looks like 1 GiB.
%{
namespace LumivoxCSharp
{
inline unsigned int SaturatedSize(std::size_t value)
{
    constexpr std::size_t kMax = std::numeric_limits<unsigned int>::max();
    return static_cast<unsigned int>(value > kMax ? kMax : value);
}
}
%}
%typemap(ctype) size_t, const size_t & "unsigned int"
%typemap(imtype) size_t, const size_t & "uint"
%typemap(cstype) size_t, const size_t & "uint"
%typemap(in) size_t %{ $1 = (size_t)$input; %}
%typemap(in) const size_t & ($*1_ltype temp) %{ temp = (size_t)$input; $1 = &temp; %}
%typemap(out) size_t %{ $result = LumivoxCSharp::SaturatedSize($1); %}
%typemap(out) const size_t & %{ $result = LumivoxCSharp::SaturatedSize(*$1); %}
%typemap(directorin) size_t, const size_t & "$input = LumivoxCSharp::SaturatedSize($1);"
%typemap(directorout) size_t %{ $result = (size_t)$input; %}

// A handle returned by value goes to the front end in a heap cell of its own: the result is
// moved there, not copied (a copy takes the shared file's count up and down again and
// copies the path).
%typemap(out) SB::FileHandle %{ $result = new SB::FileHandle(std::move($1)); %}

// ---------------------------------------------------------------------------------------
// A text global keeps each value it is given: the earlier value may be a literal or still in
// a caller's hands, so it is never freed.
%typemap(memberin) char * %{
  if ($input) {
    char* copy = new char[std::strlen((const char*)$input) + 1];
    std::strcpy(copy, (const char*)$input);
    $1 = copy;
  } else {
    $1 = 0;
  }
%}
%typemap(globalin) char * %{
  if ($input) {
    char* copy = new char[std::strlen((const char*)$input) + 1];
    std::strcpy(copy, (const char*)$input);
    $1 = copy;
  } else {
    $1 = 0;
  }
%}
