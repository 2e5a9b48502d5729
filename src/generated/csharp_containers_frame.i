// The engine's vectors and maps as classes of the front end (lists and dictionaries), from the
// C# library's container templates. The templates' own range and iterator checks are
// tightened where they would let a call read or write outside the container: a range is
// compared in 64 bits (index + count cannot wrap), a container handed to its own range
// operation is copied first (the operation would read storage it is reallocating), and a
// dictionary's key iterator refuses to step past the last entry.
%include <std_vector.i>
%include <std_map.i>
%include <std_pair.i>

%define LV_CS_RANGE_CHECKED(TYPE, METHOD)
%exception TYPE::METHOD {
    if (arg2 >= 0 && arg3 >= 0 && static_cast<int64_t>(arg2) + static_cast<int64_t>(arg3) > static_cast<int64_t>(arg1->size())) {
        SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentException, "invalid range", "");
        return $null;
    }
    try {
        $action
    }
    LV_CSHARP_CATCH_ALL
}
%enddef

%define LV_CS_LIST(NAME, T...)
LV_CS_RANGE_CHECKED(%arg(std::vector< T >), GetRange)
LV_CS_RANGE_CHECKED(%arg(std::vector< T >), RemoveRange)
LV_CS_RANGE_CHECKED(%arg(std::vector< T >), Reverse(int, int))
%typemap(check) std::vector< T > const & values (std::vector< T > lumivoxSelfCopy) %{
  if ($1 == arg1) {
    lumivoxSelfCopy = *arg1;
    $1 = &lumivoxSelfCopy;
  }
%}
%template(NAME) std::vector< T >;
%clear std::vector< T > const & values;
%enddef

%define LV_CS_MAP(NAME, K, V...)
%exception std::map< K, V >::get_next_key {
    if (!arg2 || *arg2 == arg1->end()) {
        SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentOutOfRangeException, 0, "iterator");
        return $null;
    }
    try {
        $action
    }
    LV_CSHARP_CATCH_ALL
}
%template(NAME) std::map< K, V >;
%enddef
