// The lists scripts pass to and get from the engine: `StringList` and `IntList`, the
// standard vectors with Python's sequence protocol. The library's generated accessors read
// through an empty vector's first or last element; these refuse first.
%include <std_vector.i>

%define LV_REFUSE_EMPTY(T, method)
%exception std::vector< T >::method {
    if (arg1->empty()) {
        SWIG_exception_fail(SWIG_IndexError, "list is empty");
    }
    $action
}
%enddef


%{
#include <functional>
// Whether a position handed to `erase` or `insert` points into this list (`end` counts only
// where allowed). Compared as addresses, which is defined for positions of any list.
template <typename Vector>
static bool LumivoxPositionWithin(const Vector& list, const typename Vector::iterator& position, bool endAllowed)
{
    const auto* at = std::to_address(position);
    const auto* first = list.data();
    const auto* last = first + list.size();
    std::less_equal<const void*> notAfter;
    if (!notAfter(first, at) || !notAfter(at, last))
        return false;
    return endAllowed || at != last;
}

// The library's slice operations take their bounds from the interpreter's old interface,
// which leaves them unset for a start or stop beyond the list: the bounds are clipped as
// Python clips them instead.
static int LumivoxSliceIndices(PyObject* slice, Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop,
                               Py_ssize_t* step)
{
    if (PySlice_Unpack(slice, start, stop, step) < 0)
        return -1;
    PySlice_AdjustIndices(length, start, stop, *step);
    return 0;
}
#define PySlice_GetIndices LumivoxSliceIndices
%}

%define LV_CHECK_POSITION(T, method, endAllowed)
%exception std::vector< T >::method {
    if (!LumivoxPositionWithin(*arg1, arg2, endAllowed)) {
        SWIG_exception_fail(SWIG_ValueError, "position is not within this list");
    }
    $action
}
%enddef

// A list assigned to a slice of itself is copied first: the assignment would otherwise read
// from the storage it is resizing.
%define LV_COPY_SELF(T)
%typemap(check, noblock=1) std::vector< T > const & v {
    static std::vector< T > lumivoxSelfCopy;
    if ($1 == arg1) {
        lumivoxSelfCopy = *arg1;
        $1 = &lumivoxSelfCopy;
    }
}
%enddef

// Reading or deleting a slice that starts at or past the end: the library's bound adjustment
// leaves such a start unset (and reads from the list's first element); the slice is empty.
%define LV_EMPTY_SLICE_FROM_END(T, method)
%feature("pythonprepend") std::vector< T >::method %{
    if args and isinstance(args[0], slice):
        start, stop, step = args[0].indices(len(self))
        if step > 0 and start >= len(self):
            args = (slice(0, 0, 1),) + args[1:]
%}
%enddef

// The positions a script gets know the container's end: reading or stepping past it stops
// the iteration instead of reading an element that is not there.
%define LV_CLOSED_POSITIONS(C)
%ignore C::begin;
%ignore C::end;
%rename(begin) C::lumivoxBegin;
%rename(end) C::lumivoxEnd;
%newobject C::lumivoxBegin;
%newobject C::lumivoxEnd;
%extend C {
    swig::SwigPyIterator *lumivoxBegin() { return swig::make_output_iterator($self->begin(), $self->begin(), $self->end()); }
    swig::SwigPyIterator *lumivoxEnd() { return swig::make_output_iterator($self->end(), $self->begin(), $self->end()); }
}
%enddef

// Every list class carries the same guards.
%define LV_LIST_GUARDS(T)
LV_REFUSE_EMPTY(T, front)
LV_REFUSE_EMPTY(T, back)
LV_REFUSE_EMPTY(T, pop_back)
LV_EMPTY_SLICE_FROM_END(T, __getitem__)
LV_EMPTY_SLICE_FROM_END(T, __delitem__)
LV_CHECK_POSITION(T, erase, false)
LV_CHECK_POSITION(T, insert, true)
LV_COPY_SELF(T)
LV_CLOSED_POSITIONS(std::vector< T >)
%enddef

LV_LIST_GUARDS(std::string)
LV_LIST_GUARDS(int)

%template(StringList) std::vector< std::string >;
%template(IntList) std::vector< int >;
%clear std::vector< std::string > const & v;
%clear std::vector< int > const & v;

// Outside the lists' own functions a list argument is a list object of the module: a Python
// sequence is refused with the argument's message, as every other class argument is; and a
// list result is a new list object that owns its copy (not a tuple).
%define LV_LIST_ARGUMENT_ONLY(T)
%typemap(in, noblock=1) std::vector< T > (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor(std::vector< T,std::allocator< T > > *), 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  if (!argp) {
    %argument_nullref("$type", $symname, $argnum);
  }
  $1 = *%reinterpret_cast(argp, std::vector< T > *);
}
%typemap(in, noblock=1) std::vector< T > const & (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  if (!argp) {
    %argument_nullref("$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}
%typemap(freearg) std::vector< T > const & "";
%typemap(out, noblock=1) std::vector< T > {
  $result = SWIG_NewPointerObj(new std::vector< T >(std::move($1)), $descriptor(std::vector< T,std::allocator< T > > *), SWIG_POINTER_OWN);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1) std::vector< T >, std::vector< T > const & {
  void *vptr = 0;
  $1 = SWIG_CheckState(SWIG_ConvertPtr($input, &vptr, $descriptor(std::vector< T,std::allocator< T > > *), SWIG_POINTER_NO_NULL));
}
%enddef
LV_LIST_ARGUMENT_ONLY(std::string)
LV_LIST_ARGUMENT_ONLY(int)
